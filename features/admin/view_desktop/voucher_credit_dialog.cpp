#include "features/admin/view_desktop/voucher_credit_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/text/plain_label.h"
#include "features/admin/view_desktop/admin_ui.h"
#include "core/services/credit/credit_labels.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/admin/viewmodel/admin_users_view_model.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qm {

namespace voucher_credit_dialog_detail {
namespace {

using namespace qm::admin_ui;

std::pair<QString, QColor> badgeOf(const CreditLogEntry& e) {
    if (!e.kind) return {QStringLiteral("help_outline"), DesktopTheme::secondaryText};
    switch (*e.kind) {
    case CreditLogKind::topup: return {QStringLiteral("add"), DesktopTheme::success};
    case CreditLogKind::refund: return {QStringLiteral("undo"), DesktopTheme::success};
    case CreditLogKind::set: return {QStringLiteral("edit"), DesktopTheme::accent};
    case CreditLogKind::voucher: return {QStringLiteral("confirmation_number"), DesktopTheme::error};
    case CreditLogKind::unlimited: return {QStringLiteral("all_inclusive"), DesktopTheme::secondaryText};
    }
    return {QStringLiteral("help_outline"), DesktopTheme::secondaryText};
}

QWidget* entryRow(const CreditLogEntry& e, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("creditRow:") + e.id);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceXs, DesktopTheme::spaceNone,
                          DesktopTheme::spaceXs);
    const auto [icon, tint] = badgeOf(e);
    auto* badge = new QLabel(row);
    AppIcons::show(badge, icon, 18, tint);
    h->addWidget(badge, 0, Qt::AlignTop);
    auto* middle = new QVBoxLayout;
    auto* title = plainLabel(creditEntryTitle(l10n(), e), QString(), PlainLabelLook{.wrap = true, .parent = row});
    title->setMaximumHeight(2 * title->fontMetrics().lineSpacing() + 2);
    middle->addWidget(title);
    QStringList sub;
    const QString when = creditEntryWhen(l10n(), e);
    if (!when.isEmpty()) sub << when;
    if (!e.by.isEmpty()) sub << e.by;
    if (!sub.isEmpty()) {
        auto* s = plainLabel(sub.join(QStringLiteral(" · ")), QString(), PlainLabelLook{.parent = row});
        DesktopTheme::style(s, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        middle->addWidget(s);
    }
    h->addLayout(middle, 1);
    auto* right = new QVBoxLayout;
    const QString amount = creditEntryAmount(e);
    if (!amount.isEmpty()) {
        auto* a = plainLabel(amount, QString(), PlainLabelLook{.parent = row});
        a->setObjectName(QStringLiteral("creditAmount"));
        // Figures of equal width.
        QFont f = DesktopTheme::font(DesktopTheme::Type::label);
        f.setFamily(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        f.setBold(true);
        a->setFont(f);
        DesktopTheme::setTone(a, e.delta < 0 ? DesktopTheme::Tone::error : DesktopTheme::Tone::success);
        a->setAlignment(Qt::AlignRight);
        right->addWidget(a);
    }
    const QString range = creditEntryRange(l10n(), e);
    if (!range.isEmpty()) {
        auto* r = plainLabel(range, QString(), PlainLabelLook{.parent = row});
        DesktopTheme::style(r, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        r->setAlignment(Qt::AlignRight);
        right->addWidget(r);
    }
    h->addLayout(right);
    return row;
}

} // namespace
} // namespace voucher_credit_dialog_detail

using namespace voucher_credit_dialog_detail;
using namespace admin_ui;

VoucherCreditHistory::VoucherCreditHistory(QWidget* parent) : QWidget(parent), box_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("voucherCreditHistory"));
    box_->setContentsMargins(DesktopTheme::noMargins);
    setEntries(std::nullopt, {});
}

void VoucherCreditHistory::setEntries(const std::optional<std::vector<CreditLogEntry>>& entries,
                                      std::function<void()> retry) {
    while (auto* item = box_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (!entries && !retry) {
        auto* spin = new Spinner(18, this);
        spin->setObjectName(QStringLiteral("creditHistoryLoading"));
        box_->addWidget(spin, 0, Qt::AlignHCenter);
    } else if (!entries) {
        auto* failed = plainLabel(l10n().text("creditHistoryFailed"), QString(), PlainLabelLook{.parent = this});
        failed->setObjectName(QStringLiteral("creditHistoryFailed"));
        DesktopTheme::setTone(failed, DesktopTheme::Tone::error);
        box_->addWidget(failed);
        auto* again = new QPushButton(l10n().text("creditRetry"), this);
        again->setObjectName(QStringLiteral("creditHistoryRetry"));
        connect(again, &QPushButton::clicked, this, [retry] { retry(); });
        box_->addWidget(again, 0, Qt::AlignLeft);
    } else if (entries->empty()) {
        auto* none = plainLabel(l10n().text("creditNoActivity"), QString(), PlainLabelLook{.parent = this});
        none->setObjectName(QStringLiteral("creditHistoryEmpty"));
        DesktopTheme::setTone(none, DesktopTheme::Tone::muted);
        box_->addWidget(none);
    } else {
        bool first = true;
        for (const auto& e : *entries) {
            if (!first) box_->addWidget(DesktopTheme::divider(false, this));
            first = false;
            box_->addWidget(entryRow(e, this));
        }
    }
    box_->addStretch(1);
}

VoucherCreditDialog::VoucherCreditDialog(Form form, std::optional<qint64> balance, bool isAdmin, QString uid,
                                         const QString& name, AdminUsersViewModel& vm, bool editable, QWidget* parent)
    : QDialog(parent), form_(form), isAdmin_(isAdmin), uid_(std::move(uid)), name_(name), vm_(vm),
      chosenIn_(vm.shopId()), editable_(editable && !isAdmin), balance_(balance) {
    setObjectName(form == Form::dialog ? QStringLiteral("voucherCreditDialog") : QStringLiteral("voucherCreditSheet"));
    auto* box = new QVBoxLayout(this);
    if (form == Form::sheet) {
        auto* handle = new QWidget(this);
        handle->setFixedSize(40, 4);
        DesktopTheme::fill(handle, DesktopTheme::strongOutline);
        box->addWidget(handle, 0, Qt::AlignHCenter);
    }
    auto* title = plainLabel(l10n().format("creditTitle", {name}), QString(), PlainLabelLook{.parent = this});
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    box->addWidget(title);
    auto* balanceRow = new QHBoxLayout;
    auto* wallet = new QLabel(this);
    AppIcons::show(wallet, QStringLiteral("account_balance_wallet"), 20, DesktopTheme::accent);
    balanceLabel_ = plainLabel(QString(), QString(), PlainLabelLook{.parent = this});
    balanceLabel_->setObjectName(QStringLiteral("voucherCreditBalance"));
    DesktopTheme::setType(balanceLabel_, DesktopTheme::Type::subtitle);
    balanceRow->addWidget(wallet);
    balanceRow->addWidget(balanceLabel_, 1);
    box->addLayout(balanceRow);
    if (editable_) {
        auto* edit = new QHBoxLayout;
        amountField_ = new QLineEdit(this);
        amountField_->setObjectName(QStringLiteral("voucherCreditAmount"));
        amountField_->setPlaceholderText(l10n().text("creditAmount"));
        amountField_->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), amountField_));
        amountField_->setInputMethodHints(Qt::ImhDigitsOnly);
        edit->addWidget(amountField_, 1);
        set_ = new QPushButton(AppIcons::icon(QStringLiteral("edit"), DesktopTheme::onAccent), l10n().text("creditSet"),
                               this);
        set_->setObjectName(QStringLiteral("voucherCreditSet"));
        add_ = new QPushButton(AppIcons::icon(QStringLiteral("add"), DesktopTheme::onAccent), l10n().text("creditAdd"),
                               this);
        add_->setObjectName(QStringLiteral("voucherCreditAdd"));
        subtract_ = new QPushButton(AppIcons::icon(QStringLiteral("remove"), DesktopTheme::accent),
                                    l10n().text("creditSubtract"), this);
        subtract_->setObjectName(QStringLiteral("voucherCreditSubtract"));
        edit->addWidget(set_);
        edit->addWidget(add_);
        edit->addWidget(subtract_);
        box->addLayout(edit);
        clear_ = new QPushButton(AppIcons::icon(QStringLiteral("all_inclusive"), DesktopTheme::accent),
                                 l10n().text("creditRemoveLimit"), this);
        clear_->setObjectName(QStringLiteral("voucherCreditClear"));
        clear_->setFlat(true);
        if (form == Form::dialog) box->addWidget(clear_, 0, Qt::AlignLeft);
        connect(amountField_, &QLineEdit::textChanged, this, &VoucherCreditDialog::refresh);
        auto run = [this](Change c) { detach(write(c), QStringLiteral("VOUCHER CREDIT")); };
        connect(set_, &QPushButton::clicked, this, [run] { run(Change::set); });
        connect(add_, &QPushButton::clicked, this, [run] { run(Change::add); });
        connect(subtract_, &QPushButton::clicked, this, [run] { run(Change::subtract); });
        connect(clear_, &QPushButton::clicked, this, [run] { run(Change::clear); });
    }
    auto* heading = plainLabel(l10n().text("creditHistory"), QString(), PlainLabelLook{.parent = this});
    DesktopTheme::setType(heading, DesktopTheme::Type::label);
    box->addWidget(heading);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    historyView_ = new VoucherCreditHistory(scroll);
    scroll->setWidget(historyView_);
    if (form == Form::sheet)
        scroll->setFixedHeight(220);
    else
        scroll->setMaximumHeight(240);
    box->addWidget(scroll, 1);
    auto* bottom = new QHBoxLayout;
    if (form == Form::sheet && clear_) bottom->addWidget(clear_);
    bottom->addStretch(1);
    close_ = new QPushButton(l10n().text("creditClose"), this);
    close_->setObjectName(QStringLiteral("voucherCreditClose"));
    bottom->addWidget(close_);
    box->addLayout(bottom);
    connect(close_, &QPushButton::clicked, this, [this] {
        closedChanged_ = changed_;
        accept();
    });
    setMinimumWidth(420);
    refresh();
    detach(loadHistory(), QStringLiteral("VOUCHER CREDIT"));
}

std::optional<qint64> VoucherCreditDialog::amount() const {
    if (!amountField_) return std::nullopt;
    bool ok = false;
    const qint64 n = amountField_->text().trimmed().toLongLong(&ok, 10);
    if (!ok || n < 0) return std::nullopt;
    return n;
}

void VoucherCreditDialog::refresh() {
    balanceLabel_->setText(
        l10n().format("creditBalance", {creditBalanceLabel(l10n(), isAdmin_ ? std::nullopt : balance_)}));
    close_->setEnabled(!busy_);
    if (!editable_) return;
    const auto a = amount();
    amountField_->setEnabled(!busy_);
    const bool limited = balance_.has_value();
    set_->setVisible(!limited);
    add_->setVisible(limited);
    subtract_->setVisible(limited);
    clear_->setVisible(limited);
    set_->setEnabled(!busy_ && a.has_value());
    add_->setEnabled(!busy_ && a && *a >= 1);
    subtract_->setEnabled(!busy_ && limited && a && *a >= 1 && *a <= *balance_);
    clear_->setEnabled(!busy_);
}

QCoro::Task<> VoucherCreditDialog::write(Change change) {
    QPointer<VoucherCreditDialog> self(this);
    AdminUsersViewModel* vm = &vm_;
    const auto a = amount();
    const QString uid = uid_;
    const bool admin = isAdmin_;
    std::optional<qint64> next;
    if (busy_) co_return;
    switch (change) {
    case Change::set:
        if (!a) co_return;
        next = *a;
        break;
    case Change::add:
        if (!a || *a < 1) co_return;
        next = balance_.value_or(0) + *a;
        break;
    case Change::subtract:
        if (!a || *a < 1 || !balance_ || *balance_ < *a) co_return;
        next = *balance_ - *a;
        break;
    case Change::clear: {
        auto* ask = new QDialog(this);
        ask->setAttribute(Qt::WA_DeleteOnClose);
        ask->setObjectName(QStringLiteral("voucherCreditClearDialog"));
        frameDialog(ask, false);
        auto* box = new QVBoxLayout(ask);
        auto* t = plainLabel(l10n().format("creditTitle", {name_}), QString(), PlainLabelLook{.parent = ask});
        DesktopTheme::style(t, DesktopTheme::Type::dialogTitle);
        box->addWidget(t);
        auto* range =
            plainLabel(creditBalanceLabel(l10n(), balance_) + QStringLiteral(" → ") + l10n().text("creditNoLimit"),
                       QString(), PlainLabelLook{.parent = ask});
        range->setObjectName(QStringLiteral("voucherCreditClearRange"));
        box->addWidget(range);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* no = new QPushButton(l10n().text("creditCancel"), ask);
        no->setObjectName(QStringLiteral("voucherCreditClearCancel"));
        auto* yes = new QPushButton(l10n().text("creditRemoveLimit"), ask);
        yes->setObjectName(QStringLiteral("voucherCreditClearConfirm"));
        row->addWidget(no);
        row->addWidget(yes);
        box->addLayout(row);
        connect(no, &QPushButton::clicked, ask, &QDialog::reject);
        connect(yes, &QPushButton::clicked, ask, &QDialog::accept);
        const int answer = co_await openDialogAndWait(ask);
        if (answer != QDialog::Accepted || !self) co_return;
        break;
    }
    }
    if (!vm->stillIn(chosenIn_)) {
        showAppToast(this, l10n().format("creditError", {*vm->error()}));
        co_return;
    }
    busy_ = true;
    refresh();
    // Set and Remove limit are chosen on the balance shown: one changed since on another device is refused.
    const ShownCredit shown{balance_};
    switch (change) {
    case Change::set: co_await vm->setCredit(uid, *a, admin, shown); break;
    case Change::add: co_await vm->addCredit(uid, *a, admin); break;
    case Change::subtract: co_await vm->deductVoucherCredit(uid, *a, admin); break;
    case Change::clear: co_await vm->clearCredit(uid, admin, shown); break;
    }
    if (!self) co_return;
    busy_ = false;
    if (!vm->error()) {
        balance_ = next;
        changed_ = true;
        if (amountField_) amountField_->clear();
        refresh();
        detach(loadHistory(), QStringLiteral("VOUCHER CREDIT"));
    } else {
        refresh();
        showAppToast(this, l10n().format("creditError", {*vm->error()}));
    }
}

QCoro::Task<> VoucherCreditDialog::loadHistory() {
    QPointer<VoucherCreditDialog> self(this);
    AdminUsersViewModel* vm = &vm_;
    if (history_ || historyFailed_) {
        history_.reset();
        historyFailed_ = false;
        historyView_->setEntries(std::nullopt, {});
    }
    try {
        // The history of the shop the dialog was opened for, whatever is selected now.
        auto rows = co_await vm->creditHistory(uid_, chosenIn_.value_or(QString()));
        if (!self) co_return;
        history_ = std::move(rows);
        historyView_->setEntries(history_, {});
    } catch (const std::exception&) {
        // An unread history shows a retry in its place.
        if (!self) co_return;
        historyFailed_ = true;
        historyView_->setEntries(std::nullopt, [this] { detach(loadHistory(), QStringLiteral("VOUCHER CREDIT")); });
    }
}

namespace voucher_credit_dialog_detail {
namespace {

QCoro::Task<bool> openCredit(VoucherCreditDialog::Form form, QWidget* context, std::optional<qint64> balance,
                             bool isAdmin, QString uid, QString name, AdminUsersViewModel* vm, bool editable) {
    auto* d = new VoucherCreditDialog(form, balance, isAdmin, uid, name, *vm, editable,
                                      context ? context->window() : nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    frameDialog(d, form == VoucherCreditDialog::Form::sheet);
    bool changed = false;
    QObject::connect(d, &QDialog::finished, d, [d, &changed] { changed = d->closedChanged(); });
    co_await openDialogAndWait(d);
    co_return changed;
}

} // namespace
} // namespace voucher_credit_dialog_detail

QCoro::Task<bool> showVoucherCreditDialogDesktop(QWidget* context, std::optional<qint64> balance, bool isAdmin,
                                                 QString uid, QString name, AdminUsersViewModel* vm, bool editable) {
    co_return co_await openCredit(VoucherCreditDialog::Form::dialog, context, balance, isAdmin, uid, name, vm,
                                  editable);
}

QCoro::Task<bool> showVoucherCreditSheet(QWidget* context, std::optional<qint64> balance, bool isAdmin, QString uid,
                                         QString name, AdminUsersViewModel* vm, bool editable) {
    co_return co_await openCredit(VoucherCreditDialog::Form::sheet, context, balance, isAdmin, uid, name, vm, editable);
}

} // namespace qm
