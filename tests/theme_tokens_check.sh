#!/usr/bin/env bash
# Fails when a look is written down outside the theme: hex colours, colour
# numbers and named Qt colours belong to core/desktop/theme; style sheets are
# style roles made in core/desktop/theme and applied by name, and margins and
# spacings are space tokens, never numbers.
# Usage: theme_tokens_check.sh <source>
set -uo pipefail
cd "$1" || exit 2
failed=0

colourDirs=(core/desktop core/widgets)
for d in features/*/view_desktop; do [ -d "$d" ] && colourDirs+=("$d"); done
pattern='#[0-9A-Fa-f]{6}\b|QColor\(\s*(0x|[0-9])|rgba?\(\s*[0-9]|Qt::(white|black|red|green|blue|gray|darkGray|lightGray|yellow)\b'
hits=$(grep -rnE "$pattern" "${colourDirs[@]}" --include='*.h' --include='*.cpp' 2>/dev/null | grep -v '^core/desktop/theme/' || true)
if [ -n "$hits" ]; then
    echo "colours outside the theme:"
    printf '%s\n' "$hits" | sed 's/^/  /'
    failed=1
fi

# The program's own code.
lookDirs=()
for d in core app host platform features; do [ -d "$d" ] && lookDirs+=("$d"); done

# Style sheet text outside the theme: a sheet set by hand, a sheet or box rule
# written at a call site, or a string that reads as style rules ("property:
# value;", "selector { property: ..."). The hotspot pages are web pages for the
# router, with CSS of their own.
sheetFiles=$(grep -rlE --include='*.h' --include='*.cpp' 'setStyleSheet\(|setSheet\(|boxSheet\(|"' \
    "${lookDirs[@]}" 2>/dev/null | grep -v -e '^core/desktop/theme/' -e '^features/hotspot_theme/model/' \
    -e '^features/hotspot_theme/api/default_theme' || true)
hits=$(printf '%s\n' $sheetFiles | xargs -r perl -0777 -ne '
    while (/\b(setStyleSheet|setSheet|boxSheet)\(((?:[^()]|\((?:[^()]|\([^()]*\))*\))*)\)/g) {
        my ($call, $args, $at) = ($1, $2, $-[0]);
        next if $call eq "setSheet" && $args !~ /"/;
        my $line = 1 + (substr($_, 0, $at) =~ tr/\n//);
        (my $shown = "$call($args)") =~ s/\s+/ /g;
        print "$ARGV:$line: $shown\n";
    }')
if [ -n "$hits" ]; then
    echo "a style sheet set outside core/desktop/theme (apply a style role: DesktopTheme::apply):"
    printf '%s\n' "$hits" | sed 's/^/  /'
    failed=1
fi
hits=$(printf '%s\n' $sheetFiles | xargs -r perl -0777 -ne '
    my $property = qr/(?:color|background(?:-color)?|border(?:-[a-z]+)*|padding(?:-[a-z]+)?|margin(?:-[a-z]+)?|font-(?:size|weight|family|style)|text-align|lineedit-password-character|(?:min-|max-)?(?:width|height)|selection-[a-z-]+)/;
    while (m{//[^\n]*|/\*.*?\*/|\x27(?:[^\x27\\\n]|\\.)*\x27|R"(\w*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"}gs) {
        my ($text, $at) = (defined $2 ? $2 : $3, $-[0]);
        next unless defined $text;
        next unless $text =~ /\b$property\s*:\s*[^;{}]+;|[A-Za-z#*][^{}]*\{\s*[a-z-]+\s*:/;
        my $line = 1 + (substr($_, 0, $at) =~ tr/\n//);
        print "$ARGV:$line: \"$text\"\n";
    }')
if [ -n "$hits" ]; then
    echo "style sheet text outside core/desktop/theme (make it a style role):"
    printf '%s\n' "$hits" | sed 's/^/  /'
    failed=1
fi

files=$(grep -rlE --include='*.h' --include='*.cpp' 'set(ContentsMargins|Spacing|HorizontalSpacing|VerticalSpacing)\(' \
    "${lookDirs[@]}" 2>/dev/null | grep -v '^core/desktop/' || true)

# A number among a margin's or a spacing's arguments, calls over several lines included.
hits=$(for f in $files; do
    perl -0777 -ne '
        while (/\b(set(?:ContentsMargins|Spacing|HorizontalSpacing|VerticalSpacing))\(((?:[^()]|\([^()]*\))*)\)/g) {
            my ($call, $args, $at) = ($1, $2, $-[0]);
            next unless $args =~ /(?<![\w.])\d+(?![\w.])/;
            my $line = 1 + (substr($_, 0, $at) =~ tr/\n//);
            (my $shown = "$call($args)") =~ s/\s+/ /g;
            print "$ARGV:$line: $shown\n";
        }' "$f"
done)
if [ -n "$hits" ]; then
    echo "a margin or spacing written as a number (use the space tokens):"
    printf '%s\n' "$hits" | sed 's/^/  /'
    failed=1
fi

[ "$failed" -eq 0 ] && echo "theme tokens ok"
exit "$failed"
