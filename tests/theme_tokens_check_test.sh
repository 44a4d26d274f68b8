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
    mkdir -p "$work/tree/core/desktop/kit" "$work/tree/core/desktop/theme" "$work/tree/core/widgets" \
        "$work/tree/features/shop/view" "$work/tree/features/shop/view_desktop" "$work/tree/app" \
        "$work/tree/features/hotspot_theme/model"
    cat >"$work/tree/core/desktop/theme/desktop_theme.cpp" <<'CPP'
void DesktopTheme::setSheet(QWidget* w, const QString& rules) { w->setStyleSheet(rules); }
QString card() { return boxSheet(QStringLiteral("QFrame#card"), surface, outline); }
QString caption() { return QStringLiteral("font-size: 11px; color: %1;").arg(secondaryText.name()); }
CPP
    cat >"$work/tree/core/desktop/kit/frame.cpp" <<'CPP'
void frame(QLayout* l) { l->setContentsMargins(12, 8, 12, 8); l->setSpacing(4); }
CPP
    cat >"$work/tree/features/hotspot_theme/model/page.cpp" <<'CPP'
QString page() { return QStringLiteral("<style>h3 { margin: 0; font-size: 24px; }</style>"); }
CPP
    cat >"$work/tree/features/shop/view/shop_view.cpp" <<'CPP'
void build(QVBoxLayout* l, QLabel* label, int gap) {
    l->setContentsMargins(DesktopTheme::noMargins);
    l->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM,
                          DesktopTheme::spaceL, DesktopTheme::spaceM);
    l->setSpacing(gap);
    DesktopTheme::setTextColour(label, DesktopTheme::error);
    DesktopTheme::apply(label, DesktopTheme::Role::card, {.name = QStringLiteral("shopCard")});
    DesktopTheme::setSheet(label, QString());
    // A red outline: "border: 1px solid" drawn by the role.
    label->setText(QStringLiteral("Time: %1; left: %2").arg(gap).arg(gap));
    label->setProperty("look", QLatin1Char('"'));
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
printf 'void f(QWidget* w) { w->setStyleSheet(QString()); }\n' >"$work/tree/core/desktop/kit/card.cpp"
expect "style sheet set in core/desktop outside the theme" "card.cpp:1: setStyleSheet("

fresh
printf 'void f(QLabel* l) {\n    DesktopTheme::setSheet(\n        l, QStringLiteral("font-size: 11px;"));\n}\n' \
    >>"$work/tree/features/shop/view_desktop/panel.cpp"
expect "sheet text in a setSheet call" "panel.cpp:2: setSheet( l, QStringLiteral("

fresh
printf 'QString box() { return DesktopTheme::boxSheet(QStringLiteral("QFrame#x"), DesktopTheme::surface); }\n' \
    >"$work/tree/app/box.cpp"
expect "a box rule at a call site" "box.cpp:1: boxSheet("

fresh
printf 'QString look() {\n    return QStringLiteral("QPushButton#go { background: %%1;"\n                          " border-radius: 6px; }");\n}\n' \
    >"$work/tree/features/shop/view/look.cpp"
expect "a selector with rules in a string" "look.cpp:2: \"QPushButton#go { background: %1;\""

fresh
printf 'const char* kLook = "padding: 4px 12px; color: #fff";\n' >"$work/tree/core/widgets/pill.h"
expect "property rules in a string" "style sheet text outside core/desktop/theme"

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
