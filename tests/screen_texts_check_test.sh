#!/usr/bin/env bash
# Plants one fault at a time in a small tree and checks that
# screen_texts_check.sh names it, and that the tree without faults passes.
# Usage: screen_texts_check_test.sh <source>
set -uo pipefail
check="$1/tests/screen_texts_check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
export QM_SCREEN_TEXTS_ENGLISH="$work/english.txt" QM_SCREEN_TEXTS_ALLOWED="$work/allowed.txt"

fresh() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/l10n" "$work/tree/core/widgets/toast" "$work/tree/features/shop/view_desktop" \
        "$work/tree/features/shop/viewmodel" "$work/tree/features/shop/widgets"
    cat >"$work/tree/l10n/shop.json" <<'JSON'
{
  "shopTitle": {"en": "Shop", "my": "ဆိုင်"},
  "_shopAbout": {"en": "About", "my": "အကြောင်း"},
  "shopSaved": {
    "en": "Saved {1}",
    "my": "{1} သိမ်းပြီးပါပြီ"
  }
}
JSON
    cat >"$work/tree/features/shop/view_desktop/shop_view.cpp" <<'CPP'
void ShopView::build(const AppLocalizations& l, bool on) {
    auto* title = new QLabel(l.text("shopTitle"), this);
    title->setObjectName(QStringLiteral("shopTitle"));
    title->setToolTip(l.text(on ? "shopTitle" : "shopSaved"));
    title->setWhatsThis(txt(on ? "_shopAbout" : "shopTitle"));
    auto* close = new QPushButton(QStringLiteral("✕"), this);
    close->setText(QStringLiteral("%1 / %2").arg(1).arg(2));
    auto* mark = plainLabel(QStringLiteral("—"), QStringLiteral("shopMark") + QStringLiteral("Text"));
    showAppToast(this, l.format("shopSaved", {QStringLiteral("x")}));
    // setText(QStringLiteral("Only a comment"));
    menu->addAction(l.text("shopTitle"), QKeySequence(QStringLiteral("Ctrl+C")));
    icon->setText(QStringLiteral("refresh"));
    date->setText(QLocale().toString(day, QStringLiteral("MMM d")));
    qCDebug(lcShop) << QStringLiteral("Loaded the shop");
}
CPP
    cat >"$work/tree/features/shop/viewmodel/shop_view_model.cpp" <<'CPP'
QString ShopViewModel::refusal() { return QStringLiteral("No router selected."); }
CPP
    : >"$work/english.txt"
    : >"$work/allowed.txt"
}

# expect <name> <rule text or "ok">
expect() {
    local out
    out=$(bash "$check" "$work/tree" 2>&1)
    local rc=$?
    if [ "$2" = ok ]; then
        [ "$rc" -eq 0 ] || { echo "FAIL $1: the clean tree fails"; echo "$out"; failed=1; }
    elif [ "$rc" -eq 0 ] || ! grep -qF -- "$2" <<<"$out"; then
        echo "FAIL $1: expected \"$2\""; echo "$out"; failed=1
    fi
}

add() { printf '%s\n' "$1" >>"$work/tree/features/shop/view_desktop/shop_view.cpp"; }

fresh
expect "clean tree" ok

# One case per way a text reaches the screen: call, then the text the check names.
cases=(
    'void f(QLabel* l) { l->setText(QStringLiteral("Saved")); }|"Saved"'
    'void f(QWidget* w) { w->setToolTip(QString::fromUtf8("Opens the shop")); }|"Opens the shop"'
    'void f(QLineEdit* e) { e->setPlaceholderText(u"Search"_s); }|"Search"'
    'void f(QDialog* d) { d->setWindowTitle(QLatin1String("Edit shop")); }|"Edit shop"'
    'auto* b = new QPushButton(QStringLiteral("Save changes"), this);|"Save changes"'
    'void f(QMenu* m) { m->addAction(QStringLiteral("Copy"), this, [] {}); }|"Copy"'
    'void f() { showAppToast(this, QStringLiteral("Shop saved")); }|"Shop saved"'
    'void f() { showFloatingSnackBar(this, ok ? l.text("shopTitle") : QStringLiteral("Not saved")); }|"Not saved"'
    'void f() { QMessageBox::warning(this, QStringLiteral("Careful"), QString()); }|"Careful"'
    'auto* x = plainLabel(QStringLiteral("Router name"), QStringLiteral("shopName"));|"Router name"'
    'void f(QLabel* l) { l->setText(QStringLiteral("Saved at %1").arg(t)); }|"Saved at %1"'
    'column.label = QStringLiteral("Address");|"Address"'
    'const QString word = QStringLiteral("ဆိုင်");|"ဆိုင်"'
)
for c in "${cases[@]}"; do
    fresh
    add "${c%%|*}"
    expect "${c%%|*}" "${c#*|}"
done

fresh
printf 'void f(QLabel* l) {\n    l->setText(\n        QStringLiteral("Two lines"));\n}\n' >"$work/tree/features/shop/widgets/card.cpp"
expect "a call over several lines" 'features/shop/widgets/card.cpp:2: "Two lines"'

fresh
printf 'void f(QLabel* l) { l->setText(QStringLiteral("Toast")); }\n' >"$work/tree/core/widgets/toast/toast.cpp"
expect "core/widgets" 'core/widgets/toast/toast.cpp:1: "Toast"'

fresh
add 'void f(QLabel* l) { l->setText(QStringLiteral("Nothing here yet.")); }'
printf 'features/shop/view_desktop/*\tNothing here yet.\n' >"$work/english.txt"
expect "a text kept English" ok

fresh
add 'void f(QLabel* l) { l->setText(QStringLiteral("Console")); }'
printf 'features/shop/view_desktop/shop_view.cpp\t*\n' >"$work/english.txt"
expect "a file kept English" ok

fresh
printf 'features/shop/view_desktop/shop_view.cpp\tGone\n' >"$work/english.txt"
expect "a kept text the code no longer holds" "no longer holds"

fresh
add 'void f(QLabel* l) { l->setText(QStringLiteral("Later")); }'
printf 'features/shop/view_desktop/shop_view.cpp\tLater\n' >"$work/allowed.txt"
expect "an allowed text" ok

fresh
printf 'features/shop/view_desktop/shop_view.cpp\tMoved\n' >"$work/allowed.txt"
expect "an allowed text that has moved" "no longer in the code"

fresh
add 'void f(QLabel* l) { l->setText(QStringLiteral("Later")); }'
printf 'features/shop/view_desktop/other.cpp\tLater\n' >"$work/allowed.txt"
expect "an allowed text of another file" '"Later"'

[ "$failed" -eq 0 ] && echo "screen text rules ok"
exit "$failed"
