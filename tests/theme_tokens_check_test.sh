#!/usr/bin/env bash
# Plants one fault at a time in a small tree and checks that
# theme_tokens_check.sh names it, and that the tree without faults passes.
# Usage: theme_tokens_check_test.sh <source>
set -uo pipefail
check="$1/tests/theme_tokens_check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fresh() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/core/desktop/kit" "$work/tree/core/widgets" "$work/tree/features/shop/view" \
        "$work/tree/features/shop/view_desktop" "$work/tree/app"
    cat >"$work/tree/core/desktop/kit/frame.cpp" <<'CPP'
void DesktopTheme::setSheet(QWidget* w, const QString& rules) { w->setStyleSheet(rules); }
void frame(QLayout* l) { l->setContentsMargins(12, 8, 12, 8); l->setSpacing(4); }
CPP
    cat >"$work/tree/features/shop/view/shop_view.cpp" <<'CPP'
void build(QVBoxLayout* l, QLabel* label, int gap) {
    l->setContentsMargins(DesktopTheme::noMargins);
    l->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM,
                          DesktopTheme::spaceL, DesktopTheme::spaceM);
    l->setSpacing(gap);
    DesktopTheme::setTextColour(label, DesktopTheme::error);
}
CPP
}

# expect <name> <rule text or "ok">
expect() {
    local out
    out=$(bash "$check" "$work/tree" 2>&1)
    local rc=$?
    if [ "$2" = ok ]; then
        [ "$rc" -eq 0 ] || { echo "FAIL $1: the clean tree fails"; echo "$out"; failed=1; }
    elif [ "$rc" -eq 0 ] || ! grep -qF "$2" <<<"$out"; then
        echo "FAIL $1: expected \"$2\""; echo "$out"; failed=1
    fi
}

fresh
expect "clean tree" ok

fresh
printf 'void f(QLabel* l) { l->setStyleSheet(QStringLiteral("color: red;")); }\n' \
    >>"$work/tree/features/shop/view/shop_view.cpp"
expect "style sheet in a view" "a style sheet set outside core/desktop"

fresh
printf 'void f(QWidget* w) { w->setStyleSheet(QString()); }\n' >"$work/tree/core/widgets/toast.cpp"
expect "style sheet in core/widgets" "a style sheet set outside core/desktop"

fresh
printf 'void f(QLayout* l) { l->setContentsMargins(0, 0, 0, 0); }\n' >"$work/tree/app/main_page.cpp"
expect "literal margins" "a margin or spacing written as a number"

fresh
printf 'void f(QLayout* l) {\n    l->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM,\n                          DesktopTheme::spaceL, 6);\n}\n' \
    >>"$work/tree/features/shop/view_desktop/panel.cpp"
expect "a number on a margin's second line" "panel.cpp:2: setContentsMargins("

fresh
printf 'void f(QGridLayout* g) { g->setHorizontalSpacing(10); }\n' >"$work/tree/features/shop/view_desktop/grid.cpp"
expect "literal spacing" "a margin or spacing written as a number"

fresh
printf 'void f(QLabel* l) { l->setText(QStringLiteral("#1F2937")); }\n' >"$work/tree/core/widgets/label.cpp"
expect "colour outside the theme" "colours outside the theme"

[ "$failed" -eq 0 ] && echo "theme rules ok"
exit "$failed"
