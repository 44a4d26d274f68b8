#!/usr/bin/env bash
# Fails when a colour is written down outside the theme: hex colours, colour
# numbers and named Qt colours belong to core/desktop/theme.
# Usage: theme_tokens_check.sh <source>
set -uo pipefail
cd "$1" || exit 2
dirs=(core/desktop core/widgets)
for d in features/*/view_desktop; do [ -d "$d" ] && dirs+=("$d"); done
pattern='#[0-9A-Fa-f]{6}\b|QColor\(\s*(0x|[0-9])|rgba?\(\s*[0-9]|Qt::(white|black|red|green|blue|gray|darkGray|lightGray|yellow)\b'
hits=$(grep -rnE "$pattern" "${dirs[@]}" --include='*.h' --include='*.cpp' | grep -v '^core/desktop/theme/' || true)
if [ -n "$hits" ]; then
    echo "colours outside the theme:"
    printf '  %s\n' "$hits"
    exit 1
fi
echo "theme tokens ok"
