#!/usr/bin/env bash
# Fails when a screen text is written into view or widget code instead of being
# read from the catalogue (l10n/*.json): a literal with words in it passed to a
# call that shows text (setText, setToolTip, QLabel(...), addAction, toasts,
# snack bars, message boxes and the kit's own label, row and dialog helpers) or
# given to a shown field (`.label = ...`), and any literal in Myanmar script.
# Catalogue keys, object and icon names (one word starting in lower case, with
# "-" and "_" allowed), key sequences and literals without words pass. Texts
# kept English in both languages are listed in screen_texts_english.txt; the
# literals still to move are listed in screen_texts_allowed.txt, which only
# shrinks. A line of either list that matches nothing fails the check.
# Usage: screen_texts_check.sh <source>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$1" || exit 2
english="${QM_SCREEN_TEXTS_ENGLISH:-$here/screen_texts_english.txt}"
allowed="${QM_SCREEN_TEXTS_ALLOWED:-$here/screen_texts_allowed.txt}"

dirs=()
for d in features/*/view features/*/view_desktop features/*/widgets core/widgets core/desktop; do
    [ -d "$d" ] && dirs+=("$d")
done
[ "${#dirs[@]}" -eq 0 ] && { echo "screen texts ok"; exit 0; }
files=$(find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) | sort)

# One line per literal found: path<TAB>line<TAB>text.
found=$(perl -CSD -e '
use strict; use warnings;
my %keys;
for my $j (glob "l10n/*.json") {
    open my $fh, "<:encoding(UTF-8)", $j or next;
    while (<$fh>) { $keys{$1} = 1 if /^\s*"([^"]+)"\s*:\s*\{/ }
}
my $str = qr/"(?:[^"\\\n]|\\.)*"/;
my $paren; $paren = qr/\((?:[^()"]++|$str|(??{$paren}))*\)/;
# Calls whose every argument is shown, and calls whose first argument only is.
my $shows = qr/(?:setText|setToolTip|setPlaceholderText|setWindowTitle|setTitle|setStatusTip|setAccessibleName|setAccessibleDescription|setWhatsThis|setLabelText|setInformativeText|setDetailedText|setButtonText|setTabText|setItemText|setHeaderLabels|setHorizontalHeaderLabels|setVerticalHeaderLabels|setSuffix|setPrefix|setSpecialValueText|addAction|addItem|addItems|addTab|insertItem|insertTab|addButton|addRow|showAppToast|showAppToastDetailed|showFloatingSnackBar|\w*[Tt]oast|\w*[Ss]nack\w*|narrowTitleBar|showBusy|BusyDialog|DesktopScaffold|yesNoDialog|voucherButton|DashMeter|QMessageBox::(?:information|warning|critical|question|about)|col|row|line|amountRow|card|chip|tile|heading|section\w*|button|toolButton|usersToolButton|textField|switchRow|new\s+(?:QLabel|QPushButton|QToolButton|QCheckBox|QRadioButton|QGroupBox|QAction|QMenu|QMessageBox|QDialogButtonBox)|QAction)/;
my $firstShown = qr/(?:plainLabel|wrappingText|setWrappingText)/;
# Calls whose literal arguments never reach the screen.
my $quiet = qr/(?:text|format|plural|has|property|setProperty|setObjectName|objectName|findChild|findChildren|icon|appIcon|\w+Icon|fromTheme|toString|fromString|contains|startsWith|endsWith|indexOf|compare|value|QKeySequence|QRegularExpression|QUrl|setFamilies|setFamily|QFont|boxSheet|setSheet|setStyleSheet)/;
for my $f (@ARGV) {
    open my $fh, "<:encoding(UTF-8)", $f or next; local $/; my $s = <$fh>; close $fh;
    # Comments and character literals become blanks, line breaks kept.
    $s =~ s{(\x27(?:[^\x27\\\n]|\\.)+\x27)|($str)|(//[^\n]*)|(/\*.*?\*/)}{
        defined $1 ? " " x length($1) : defined $2 ? $2 : (($3 // $4) =~ s/[^\n]/ /gr) }gse;
    my @spans;
    while ($s =~ /(?<![\w:])(?:[\w:]*::)?($shows|$firstShown)\s*(?=\()/g) {
        my ($name, $from) = ($1, pos($s));
        next unless substr($s, $from) =~ /^($paren)/;
        push @spans, [$name, $from, substr($1, 1, -1)];
    }
    # Texts given to a field that a table, a tile or a row action shows.
    while ($s =~ /[.>]\s*(?:label|title|text|tooltip|toolTip|hint|caption|placeholder|heading)\s*=\s*([^;]*);/g) {
        push @spans, ["", $-[1], $1];
    }
    # Myanmar written into the code, wherever it stands.
    while ($s =~ /((?:u8|u)?"(?:[^"\\\n]|\\.)*[\x{1000}-\x{109F}](?:[^"\\\n]|\\.)*")/g) {
        push @spans, ["", $-[1], $1];
    }
    for my $span (@spans) {
        my ($name, $from, $args) = @$span;
        # Quiet calls inside the arguments are blanked whole.
        1 while $args =~ s/\b$quiet\s*$paren/ /g;
        if ($name ne "" && $name =~ /^$firstShown$/) {
            my @parts; my $depth = 0; my $cur = "";
            while ($args =~ /\G($str|[(\[{]|[)\]}]|,|[^"(\[{)\]},]+)/gc) {
                my $t = $1;
                $depth++ if $t =~ /^[(\[{]$/; $depth-- if $t =~ /^[)\]}]$/;
                if ($t eq "," && $depth == 0) { push @parts, $cur; $cur = ""; next }
                $cur .= $t;
            }
            push @parts, $cur; $args = $parts[0];
        }
        while ($args =~ /(?<![\w])(?:u8|u)?"((?:[^"\\]|\\.)*)"/g) {
            my $text = $1;
            next if $keys{$text};
            (my $shown = $text) =~ s/\\u([0-9A-Fa-f]{4})/chr(hex $1)/ge;
            $shown =~ s/\\n/\n/g; $shown =~ s/\\t/\t/g; $shown =~ s/\\(.)/$1/g;
            (my $words = $shown) =~ s/%\d+|\{\d+\}|\{n\}|<\/?[a-zA-Z][^>]*>?|&\w+;//g;
            next unless $words =~ /[A-Za-z]{2,}|[\x{1000}-\x{109F}]/;
            next if $shown =~ /^[a-z][A-Za-z0-9_]*(?:-[A-Za-z0-9_]*)*$/;     # object, icon and key names
            next if $shown =~ /^(?:Ctrl|Shift|Alt|Meta)\+\S+$/;            # key sequences
            my $line = 1 + (substr($s, 0, $from) =~ tr/\n//);
            $shown =~ s/\n/\\n/g; $shown =~ s/\t/\\t/g;
            print "$f\t$line\t$shown\n";
        }
    }
}' $files | sort -u -t$'\t' -k1,1 -k3,3)

# Drop the texts kept English: lines "path-glob<TAB>text", text "*" for every
# text of the path. A line that keeps nothing is printed as "unused<TAB>line".
kept() {
    perl -CSD -e '
        my @rules;
        if (open my $fh, "<:encoding(UTF-8)", $ARGV[0]) {
            while (<$fh>) {
                chomp; next if /^\s*(#|$)/;
                my ($p, $t) = split /\t/, $_, 2;
                (my $g = quotemeta $p) =~ s/\\\*/.*/g;
                push @rules, {line => $_, path => qr/^$g$/, text => $t // "*", used => 0};
            }
        }
        while (<STDIN>) {
            chomp; my ($f, $l, $t) = split /\t/, $_, 3;
            my @by = grep { $f =~ $_->{path} && ($_->{text} eq "*" || $_->{text} eq $t) } @rules;
            $_->{used} = 1 for @by;
            print "$_\n" unless @by;
        }
        print "unused\t$_->{line}\n" for grep { !$_->{used} } @rules;' "$english"
}
found=$(printf '%s\n' "$found" | grep -v '^$' | kept)
unused=$(printf '%s\n' "$found" | sed -n 's/^unused\t//p')
found=$(printf '%s\n' "$found" | grep -v '^unused'$'\t' || true)

failed=0
# The allow-list: lines "path<TAB>text".
allowedLines=$( [ -f "$allowed" ] && grep -vE '^\s*(#|$)' "$allowed" || true)
hits=$(printf '%s\n' "$found" | grep -v '^$' | while IFS=$'\t' read -r f l t; do
    grep -qxF "$f"$'\t'"$t" <<<"$allowedLines" || printf '%s:%s: "%s"\n' "$f" "$l" "$t"
done)
if [ -n "$hits" ]; then
    echo "screen texts written in code (put them in l10n/*.json and read them with text/format):"
    printf '%s\n' "$hits" | sed 's/^/  /'
    failed=1
fi
stale=$(printf '%s\n' "$allowedLines" | grep -v '^$' | while IFS= read -r entry; do
    printf '%s\n' "$found" | cut -f1,3 | grep -qxF "$entry" || printf '%s\n' "$entry"
done)
if [ -n "$stale" ]; then
    echo "allowed screen texts no longer in the code (take them off $(basename "$allowed")):"
    printf '%s\n' "$stale" | sed 's/^/  /'
    failed=1
fi

if [ -n "$unused" ]; then
    echo "texts kept English that the code no longer holds (take them off $(basename "$english")):"
    printf '%s\n' "$unused" | sed 's/^/  /'
    failed=1
fi

[ "$failed" -eq 0 ] && echo "screen texts ok"
exit "$failed"
