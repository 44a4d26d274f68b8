#!/usr/bin/env bash
# Fails when a look is written down outside the theme: hex colours, colour
# numbers and named Qt colours belong to core/desktop/theme; style sheets are
# set through DesktopTheme (core/desktop), and margins and spacings are space
# tokens, never numbers.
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

# The program's own code outside core/desktop.
lookDirs=()
for d in core app host features; do [ -d "$d" ] && lookDirs+=("$d"); done
files=$(grep -rlE --include='*.h' --include='*.cpp' 'setStyleSheet\(|set(ContentsMargins|Spacing|HorizontalSpacing|VerticalSpacing)\(' \
    "${lookDirs[@]}" 2>/dev/null | grep -v '^core/desktop/' || true)

hits=$(for f in $files; do grep -nH 'setStyleSheet(' "$f"; done)
if [ -n "$hits" ]; then
    echo "a style sheet set outside core/desktop (use the DesktopTheme calls):"
    printf '%s\n' "$hits" | sed 's/^/  /'
    failed=1
fi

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
