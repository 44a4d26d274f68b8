/*
 * Builds the desktop dialogs for a PPPoE subscriber: one form that adds or edits, a renewal
 * preview, and a detail view with a password row that can be masked or revealed. Each class
 * creates its lasting widgets in the constructor and derives what changes in its own rebuild(),
 * which signals call again. The form writes through the subscriber view model in a coroutine and
 * has to cope with being destroyed while it waits. The renewal dialog previews and reports
 * accepted or rejected, but sells nothing itself. The detail dialog keeps a username and router
 * id, and looks the record up again whenever the view model reports a change.
 */
#include "features/pppoe/view_desktop/pppoe_subscriber_dialogs.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/pppoe/view_desktop/pppoe_page_parts.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include <QApplication>
#include <QStyle>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QProgressBar>
#include <QToolButton>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace pppoe_subscriber_dialogs_detail {
namespace {

using pppoe_page::format;
using pppoe_page::txt;

// The widgets from these helpers start without a parent. They gain an owner when their layout is
// attached to a widget, so a result that is never placed in a layout would leak.
QLineEdit* field(const QString& id, const QString& text = QString()) {
    auto* f = new QLineEdit(text);
    f->setObjectName(id);
    return f;
}

QLabel* selectable(const QString& text, const QString& id) {
    auto* l = plainLabel(text, id);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QToolButton* iconButton(QStyle::StandardPixmap icon, const QString& tip, const QString& id) {
    auto* b = new QToolButton;
    b->setObjectName(id);
    b->setIcon(QApplication::style()->standardIcon(icon));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

// The switch has no default, so a compiler with switch warnings on can point out a level added
// later. The return after it covers a value outside the enum and falls back to the accent colour.
QColor usageColour(DataUsageLevel level) {
    switch (level) {
    case DataUsageLevel::normal: return DesktopTheme::accent;
    case DataUsageLevel::warning: return DesktopTheme::warning;
    case DataUsageLevel::critical: return DesktopTheme::error;
    }
    return DesktopTheme::accent;
}

QPushButton* button(const QString& text, const QString& id) {
    auto* b = new QPushButton(text);
    b->setObjectName(id);
    return b;
}

} // namespace
} // namespace pppoe_subscriber_dialogs_detail

// Joins name, price and cycle label for a combo box entry. A plan named Basic at 500 gives "Basic
// — 500 / " followed by the cycle's label. A missing price reads as 0 and a missing cycle as 30
// days; PppoeRenewDialog::rebuild() uses the same fallbacks, so change them together or the entry
// and the preview will disagree.
QString pppoePlanEntry(const PppoePlan& plan) {
    const BillingCycle cycle = plan.meta.cycle().value_or(BillingCycle(30, CycleUnit::days));
    return plan.name + QStringLiteral(" — ") + QString::number(plan.meta.price().value_or(0)) + QStringLiteral(" / ") +
           cycle.label();
}

// An engaged subscriber means edit, an empty one means add. The parameter is moved from in the
// initialiser list, so the body must read subscriber_ and not subscriber.
PppoeSubscriberDialog::PppoeSubscriberDialog(PppoeSubscriberViewModel& subscribers, PppoePlanViewModel& plans,
                                             std::optional<PppoeSubscriber> subscriber, QWidget* parent)
    : QDialog(parent), subscribers_(subscribers), subscriber_(std::move(subscriber)) {
    using namespace pppoe_subscriber_dialogs_detail;
    setObjectName(QStringLiteral("pppoeSubscriberDialog"));
    setWindowTitle(subscriber_ ? txt("pppoeSubEditTitle") : txt("pppoeSubAddTitle"));
    setMinimumWidth(480);
    auto* col = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    username_ = field(QStringLiteral("pppoeSubUsername"), subscriber_ ? subscriber_->username : QString());
    // An edit starts with the stored password filled in, masked. Leaving it alone therefore sends
    // the same password again, while clearing the field is what asks to keep the old one.
    password_ = field(QStringLiteral("pppoeSubPassword"), subscriber_ ? subscriber_->password : QString());
    password_->setEchoMode(QLineEdit::Password);
    auto* credentials = new QHBoxLayout;
    credentials->addWidget(username_);
    credentials->addWidget(plainLabel(txt("pppoeSubPassword")));
    credentials->addWidget(password_);
    form->addRow(txt("pppoeSubUsername"), credentials);
    if (subscriber_) {
        // The username is fixed in edit mode: save() passes the original record, not this field's
        // text.
        username_->setEnabled(false);
        form->addRow(QString(), plainLabel(txt("pppoeSubUsernameFixed"), QStringLiteral("pppoeSubUsernameFixed"),
                                           PlainLabelLook{.wrap = true, .colour = DesktopTheme::secondaryText}));
        form->addRow(QString(), plainLabel(txt("pppoeSubPasswordKeep"), QStringLiteral("pppoeSubPasswordKeep"),
                                           PlainLabelLook{.wrap = true, .colour = DesktopTheme::secondaryText}));
    } else {
        // The list is kept beside the combo box because save() uses the box's index to look up the
        // plan. Both must hold the same plans in the same order, so do not sort or filter one
        // alone.
        sellable_ = plans.sellable();
        plan_ = new QComboBox;
        plan_->setObjectName(QStringLiteral("pppoeSubPlan"));
        for (const PppoePlan& p : sellable_) plan_->addItem(pppoePlanEntry(p));
        form->addRow(txt("pppoeSubPlans"), plan_);
        // Connected after the items are added, because the first addItem() moves the index from -1
        // to 0 and emits the signal. A rebuild() at that point would use error_, cancel_ and save_
        // before the form foot has created them.
        connect(plan_, &QComboBox::currentIndexChanged, this, [this] { rebuild(); });
        username_->setFocus();
    }
    // The local full name wins over the name in meta; with neither, the field is empty.
    name_ = field(QStringLiteral("pppoeSubName"),
                  subscriber_ ? subscriber_->localFullName.value_or(subscriber_->meta.name().value_or(QString()))
                              : QString());
    form->addRow(txt("pppoeSubCustomer"), name_);
    form->addRow(QString(), plainLabel(txt("pppoeSubNameNote"), QStringLiteral("pppoeSubNameNote"),
                                       PlainLabelLook{.wrap = true, .colour = DesktopTheme::secondaryText}));
    phone_ = field(QStringLiteral("pppoeSubPhone"), subscriber_ ? subscriber_->phone().value_or(QString()) : QString());
    address_ =
        field(QStringLiteral("pppoeSubAddress"), subscriber_ ? subscriber_->address().value_or(QString()) : QString());
    auto* contact = new QHBoxLayout;
    contact->addWidget(phone_);
    contact->addWidget(plainLabel(txt("pppoeSubAddress")));
    contact->addWidget(address_);
    form->addRow(txt("pppoeSubPhone"), contact);
    col->addLayout(form);
    const pppoe_page::FormFoot foot = pppoe_page::formFoot(col, QStringLiteral("pppoeSub"));
    error_ = foot.error;
    cancel_ = foot.cancel;
    save_ = foot.save;
    // These are the text fields that formError() reads. Name, phone and address are not checked
    // here, so typing in them needs no rebuild. A new rule on one of them would need its own
    // connection.
    for (QLineEdit* f : {username_, password_}) connect(f, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // save() is a coroutine, so the click handler returns when it first suspends and the window
    // goes on handling events, which may close or destroy the dialog in the meantime.
    connect(save_, &QPushButton::clicked, this, [this] { detach(save(), QStringLiteral("PppoeSubscriberDialog")); });
    rebuild();
}

// Gives the first problem to show, or none when the form may be saved. Both rebuild() and save()
// ask it, so the state on screen and the check before writing follow the same rules.
std::optional<QString> PppoeSubscriberDialog::formError() const {
    if (subscriber_) {
        // In edit mode an empty password is valid and means no change; save() turns it into
        // nullopt.
        if (password_->text().isEmpty()) return std::nullopt;
        return PppoeSubscriberViewModel::passwordError(password_->text());
    }
    if (auto e = PppoeSubscriberViewModel::validateCredentials(username_->text(), password_->text())) return e;
    // Asked in add mode alone: in an edit the name already belongs to this subscriber. It follows
    // the credential check, so a malformed name gets that message first.
    if (subscribers_.usernameTaken(username_->text()))
        return pppoe_page::format("pppoeSubTaken", {username_->text().trimmed()});
    // The index is -1 when there are no sellable plans. Refusing here is also what lets save()
    // call sellable_.at() without a range check of its own.
    if (!plan_ || plan_->currentIndex() < 0) return pppoe_page::txt("pppoeSubNoPlan");
    return std::nullopt;
}

// Needs the form foot to exist already. Passing saving_ along lets the buttons and the error
// reflect a write in progress.
void PppoeSubscriberDialog::rebuild() { pppoe_page::showFormState(error_, cancel_, save_, formError(), saving_); }

// Checks, marks the form busy, waits for the view model, then restores the form and hands the
// outcome to acceptOrTell().
QCoro::Task<> PppoeSubscriberDialog::save() {
    // The saving_ test turns away a second click while the first write is waiting, which could
    // otherwise create the subscriber twice.
    if (formError() || saving_) co_return;
    // A QPointer becomes null when its object is destroyed, so it can be tested after the wait,
    // when this itself may no longer be valid.
    QPointer<PppoeSubscriberDialog> self(this);
    saving_ = true;
    rebuild();
    bool ok = false;
    if (subscriber_) {
        const std::optional<QString> password =
            password_->text().isEmpty() ? std::nullopt : std::optional<QString>(password_->text());
        // The order here is address, name, password, phone, while create() takes name, phone,
        // address at its end. Most of these are plain strings, so a swap would compile without
        // complaint.
        ok = co_await subscribers_.updateDetails(*subscriber_, address_->text(), name_->text(), password,
                                                 phone_->text());
    } else {
        // A copy held in the coroutine frame, so the plan outlives the wait even if the dialog and
        // its sellable_ list are destroyed.
        const PppoePlan plan = sellable_.at(plan_->currentIndex());
        ok = co_await subscribers_.create(username_->text(), password_->text(), plan, name_->text(), phone_->text(),
                                          address_->text());
    }
    // Must come before any member is touched, including subscribers_, since the dialog may have
    // gone during the wait.
    if (!self) co_return;
    // Cleared after success and failure alike, so a failed save leaves a form that can be
    // corrected and sent again.
    saving_ = false;
    rebuild();
    pppoe_page::acceptOrTell(this, ok, subscribers_.error(), pppoe_page::txt("pppoeSomethingWrong"));
}

// chosen_ is copied from current_, and members are initialised in the order of their declaration,
// so current_ has to stay declared before chosen_ in the class.
PppoeRenewDialog::PppoeRenewDialog(PppoeSubscriberViewModel& subscribers, PppoePlanViewModel& plans,
                                   PppoeSubscriber subscriber, PppoePlan current, QWidget* parent)
    : QDialog(parent), subscribers_(subscribers), subscriber_(std::move(subscriber)), current_(std::move(current)),
      chosen_(current_) {
    using namespace pppoe_subscriber_dialogs_detail;
    setObjectName(QStringLiteral("pppoeRenewDialog"));
    setWindowTitle(subscribers_.previewAction(subscriber_) == SaleAction::extended ? txt("pppoeExtend")
                                                                                   : txt("pppoeRenew"));
    setMinimumWidth(460);
    // Entry i of the combo box stands for choices_ at i, which is how the index handler finds the
    // plan.
    choices_ = PppoeSubscriberViewModel::plansFor(plans, current_);
    auto* col = new QVBoxLayout(this);
    auto* heading = plainLabel(windowTitle(), QStringLiteral("pppoeRenewTitle"));
    col->addWidget(heading);
    auto* form = new QFormLayout;
    plan_ = new QComboBox;
    plan_->setObjectName(QStringLiteral("pppoeRenewPlan"));
    for (const PppoePlan& p : choices_) plan_->addItem(pppoePlanEntry(p));
    form->addRow(txt("pppoeSubPlans"), plan_);
    col->addLayout(form);
    preview_ = plainLabel(QString(), QStringLiteral("pppoeRenewPreview"), PlainLabelLook{.wrap = true});
    col->addWidget(preview_);
    moving_ = plainLabel(QString(), QStringLiteral("pppoeRenewMoving"),
                         PlainLabelLook{.wrap = true, .colour = DesktopTheme::secondaryText});
    col->addWidget(moving_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = button(txt("pppoeCancel"), QStringLiteral("pppoeRenewCancel"));
    auto* confirm = button(txt("pppoeConfirm"), QStringLiteral("pppoeRenewConfirm"));
    DesktopTheme::apply(confirm, DesktopTheme::Role::filledButton, {.colour = DesktopTheme::success});
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    // Adding the items has already selected entry 0 without reaching this handler, so chosen_ is
    // still current_. The box and the preview agree at the start as long as the current plan is
    // listed first. An index of -1 keeps the previous choice.
    connect(plan_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < choices_.size()) chosen_ = choices_.at(i);
        rebuild();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    rebuild();
}

QString PppoeRenewDialog::preview() const { return preview_->text(); }

// Writes the preview as blocks parted by blank lines. With 5 banked days the list holds the banked
// text, an empty line, the active or lapsed text, an empty line, the new due date and the charge:
// six lines. A subscriber who is not paused gets the last four.
void PppoeRenewDialog::rebuild() {
    using pppoe_page::format;
    using pppoe_page::txt;
    QStringList lines;
    if (subscriber_.isPaused()) {
        const qint64 banked = subscribers_.bankedDays(subscriber_);
        // Below one banked day there is no count worth showing, so 0 gives the plain resuming text
        // and 1 is the first value to be printed.
        lines << (banked < 1 ? txt("pppoeRenewResuming") : format("pppoeRenewBanked", {QString::number(banked)}))
              << QString();
    }
    const BillingCycle cycle = chosen_.meta.cycle().value_or(BillingCycle(30, CycleUnit::days));
    lines << (subscribers_.previewAction(subscriber_) == SaleAction::extended
                  ? format("pppoeRenewStillActive", {cycle.label()})
                  : txt("pppoeRenewLapsed"))
          << QString();
    // The due date comes from the view model for the chosen plan, so it changes with the
    // selection. When there is none, the label stands with nothing after it.
    const auto due = subscribers_.previewExpiry(subscriber_, chosen_);
    lines << txt("pppoeRenewNewDue") + (due ? PppoeSubscriberViewModel::fmt(*due) : QString());
    lines << txt("pppoeRenewCharge") + QString::number(chosen_.meta.price().value_or(0));
    preview_->setText(lines.join(QLatin1Char('\n')));
    // Plans are compared by name, so a different plan object with the same name does not count as
    // a move.
    const bool moving = chosen_.name != current_.name;
    moving_->setText(moving ? format("pppoeRenewMovingText", {current_.name, chosen_.name}) : QString());
    moving_->setVisible(moving);
}

PppoePasswordRow::PppoePasswordRow(const QString& password, std::function<void(const QString&)> copy, QWidget* parent)
    : QWidget(parent), password_(password), copy_(std::move(copy)) {
    using namespace pppoe_subscriber_dialogs_detail;
    setObjectName(QStringLiteral("pppoeDetailPasswordRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::noMargins);
    auto* label = plainLabel(txt("pppoeSubPassword"));
    label->setFixedWidth(120);
    DesktopTheme::setTextColour(label, DesktopTheme::secondaryText);
    row->addWidget(label);
    // An empty password gets a fixed text and no buttons. The early return skips rebuild(), which
    // uses value_ and toggle_ unconditionally, and valueText() takes a null value_ as the sign of
    // this case.
    if (password_.isEmpty()) {
        auto* none = plainLabel(txt("pppoeDetailNotSet"), QStringLiteral("pppoeDetailPassword"));
        DesktopTheme::setTextColour(none, DesktopTheme::hint);
        row->addWidget(none, 1);
        return;
    }
    value_ = selectable(QString(), QStringLiteral("pppoeDetailPassword"));
    row->addWidget(value_, 1);
    toggle_ = iconButton(QStyle::SP_FileDialogContentsView, QString(), QStringLiteral("pppoeDetailPasswordToggle"));
    connect(toggle_, &QToolButton::clicked, this, [this] {
        shown_ = !shown_;
        rebuild();
    });
    row->addWidget(toggle_);
    auto* copyButton =
        iconButton(QStyle::SP_DialogSaveButton, txt("pppoeDetailCopied"), QStringLiteral("pppoeDetailPasswordCopy"));
    // Copies the stored password, not the label's text, so it works while the row is masked. An
    // empty copy_ falls back to the system clipboard.
    connect(copyButton, &QToolButton::clicked, this, [this] {
        if (copy_)
            copy_(password_);
        else
            QApplication::clipboard()->setText(password_);
        showAppToast(this, txt("pppoeDetailPasswordCopied"));
    });
    row->addWidget(copyButton);
    rebuild();
}

// Gives what the row displays at this moment, so a masked row returns bullets and not the
// password.
QString PppoePasswordRow::valueText() const {
    if (!value_) return pppoe_page::txt("pppoeDetailNotSet");
    return value_->text();
}

void PppoePasswordRow::rebuild() {
    using pppoe_page::txt;
    // One bullet for each QChar: "abc123" is shown as six bullets, so the mask reveals the length.
    value_->setText(shown_ ? password_ : QString(password_.size(), QChar(0x2022)));
    value_->setFont(shown_ ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                           : DesktopTheme::font(DesktopTheme::Type::body));
    // The tooltip names what the next click will do, not the present state.
    toggle_->setToolTip(shown_ ? txt("pppoeDetailHidePassword") : txt("pppoeDetailShowPassword"));
}

PppoeDetailDialog::PppoeDetailDialog(PppoeSubscriberViewModel& subscribers, const PppoeSubscriber& subscriber,
                                     std::function<void(const PppoeSubscriber&)> onEdit,
                                     std::function<void(const QString&)> copy, QWidget* parent)
    : QDialog(parent), subscribers_(subscribers), username_(subscriber.username), routerId_(subscriber.routerId),
      onEdit_(std::move(onEdit)), copy_(std::move(copy)) {
    setObjectName(QStringLiteral("pppoeDetailDialog"));
    setMinimumWidth(420);
    column_ = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = pppoe_subscriber_dialogs_detail::button(pppoe_page::txt("pppoeDetailClose"),
                                                          QStringLiteral("pppoeDetailClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    column_->addStretch();
    column_->addLayout(buttons);
    // Passing this as the context object ends the connection when the dialog is destroyed, so a
    // later change cannot reach a dead dialog.
    connect(&subscribers_, &PppoeSubscriberViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

// The label and value pairs gathered by the last rebuild(), in display order; empty once the
// subscriber can no longer be found.
QList<QPair<QString, QString>> PppoeDetailDialog::rows() const { return rows_; }

void PppoeDetailDialog::rebuild() {
    using namespace pppoe_subscriber_dialogs_detail;
    // Deleted later and not at once, because the change that led here may have begun in a click on
    // a button inside this body. Until the event loop runs, the old and new bodies both exist
    // under the same object name.
    if (body_) body_->deleteLater();
    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("pppoeDetailBody"));
    // Index 0 keeps the body above the stretch and the Close button, which the constructor adds
    // once and no rebuild replaces.
    column_->insertWidget(0, body_);
    rows_.clear();
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(DesktopTheme::noMargins);

    std::optional<PppoeSubscriber> found;
    // Both parts of the key are needed, as a username alone does not say which router it belongs
    // to. The match is copied out, so the rest of the method does not depend on the view model's
    // list staying unchanged.
    for (const PppoeSubscriber& s : subscribers_.subscribers())
        if (s.username == username_ && s.routerId == routerId_) found = s;
    // The record may vanish while the dialog is open. The dialog then stays up with a notice, and
    // the user closes it.
    if (!found) {
        setWindowTitle(username_);
        col->addWidget(plainLabel(txt("pppoeDetailGone"), QStringLiteral("pppoeDetailGone")));
        return;
    }
    const PppoeSubscriber& s = *found;
    const QDate today = subscribers_.today();
    setWindowTitle(s.displayName());

    auto* head = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    auto* title = plainLabel(s.displayName(), QStringLiteral("pppoeDetailTitle"));
    DesktopTheme::setType(title, DesktopTheme::Type::dialogTitle);
    names->addWidget(title);
    auto* sub =
        plainLabel(s.username + QStringLiteral("  ·  ") + s.effectivePlan(), QStringLiteral("pppoeDetailSubtitle"));
    DesktopTheme::setTextColour(sub, DesktopTheme::secondaryText);
    names->addWidget(sub);
    head->addLayout(names, 1);
    auto* edit = iconButton(QStyle::SP_FileDialogDetailedView, txt("pppoeEdit"), QStringLiteral("pppoeDetailEdit"));
    // s is a reference to a local, but capturing it by value copies the record, so the button
    // still has valid data after rebuild() returns.
    connect(edit, &QToolButton::clicked, this, [this, s] {
        if (onEdit_) onEdit_(s);
    });
    head->addWidget(edit, 0, Qt::AlignTop);
    col->addLayout(head);

    auto* grid = new QGridLayout;
    grid->setColumnMinimumWidth(0, 120);
    grid->setColumnStretch(1, 1);
    // Adds each pair to the grid and to rows_ together, so the two stay in step. The row number is
    // read once: a new grid reports one row, so the first pair goes to row 1. Adding the label
    // raises the count to 2, and a second reading would put the value one row too low.
    const auto kv = [&](const QString& label, const QString& value, const QString& id) {
        auto* l = plainLabel(label);
        DesktopTheme::setTextColour(l, DesktopTheme::secondaryText);
        const int r = grid->rowCount();
        grid->addWidget(l, r, 0);
        grid->addWidget(selectable(value, id), r, 1);
        rows_.append({label, value});
    };
    kv(txt("pppoeColStatus"), s.statusLabel(today), QStringLiteral("pppoeDetailStatus"));
    const auto due = s.meta.expiry();
    kv(txt("pppoeColDue"), due ? PppoeSubscriberViewModel::fmt(*due) : QStringLiteral("—"),
       QStringLiteral("pppoeDetailDue"));
    if (s.isPaused())
        if (const auto pd = s.meta.pauseDate())
            kv(txt("pppoeDetailPausedSince"), PppoeSubscriberViewModel::fmt(*pd), QStringLiteral("pppoeDetailPaused"));
    // A missing phone and an empty one are treated alike, so no row appears with a blank value;
    // the address below follows the same rule.
    if (const QString phone = s.phone().value_or(QString()); !phone.isEmpty())
        kv(txt("pppoeSubPhone"), phone, QStringLiteral("pppoeDetailPhone"));
    if (const QString address = s.address().value_or(QString()); !address.isEmpty())
        kv(txt("pppoeSubAddress"), address, QStringLiteral("pppoeDetailAddress"));
    kv(txt("pppoeDetailConnection"),
       subscribers_.onlineNames().contains(s.username) ? txt("pppoeDetailOnline") : txt("pppoeDetailOffline"),
       QStringLiteral("pppoeDetailConnection"));
    col->addLayout(grid);

    // A limit of 0 leaves out the whole usage block, from both the screen and rows_.
    if (s.meta.dataLimitMb() > 0) {
        const DataUsage usage = subscribers_.usageFor(s);
        auto* usageBox = new QWidget;
        usageBox->setObjectName(QStringLiteral("pppoeDetailUsage"));
        auto* u = new QGridLayout(usageBox);
        u->setContentsMargins(DesktopTheme::noMargins);
        u->setColumnMinimumWidth(0, 120);
        u->setColumnStretch(1, 1);
        auto* l = plainLabel(txt("pppoeDetailDataUsed"));
        DesktopTheme::setTextColour(l, DesktopTheme::secondaryText);
        u->addWidget(l, 0, 0);
        auto* meter = selectable(usage.meter(), QStringLiteral("pppoeDetailMeter"));
        DesktopTheme::setTextColour(meter, usageColour(usage.level()));
        u->addWidget(meter, 0, 1);
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("pppoeDetailUsageBar"));
        bar->setRange(0, 100);
        // The bar stops at full: 130 percent is drawn as 100, while the meter text and colour
        // still come from the unclamped usage.
        bar->setValue(std::clamp(usage.percent(), 0, 100));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        DesktopTheme::apply(bar, DesktopTheme::Role::meterBar,
                            {.colour = DesktopTheme::outline, .second = usageColour(usage.level())});
        u->addWidget(bar, 1, 1);
        if (!usage.pendingMb)
            u->addWidget(plainLabel(txt("pppoeDetailLastSync"), QStringLiteral("pppoeDetailSync"),
                                    PlainLabelLook{.wrap = true, .colour = DesktopTheme::secondaryText}),
                         2, 1);
        col->addWidget(usageBox);
        rows_.append({txt("pppoeDetailDataUsed"), usage.meter()});
    }

    col->addWidget(DesktopTheme::divider());
    // A new row is made on each rebuild, so a password the user had revealed goes back to the
    // row's starting state when the view model changes.
    auto* password = new PppoePasswordRow(s.password, copy_);
    col->addWidget(password);
    // Records the text as it stands when the row is built; pressing the toggle later does not
    // update rows_.
    rows_.append({txt("pppoeSubPassword"), password->valueText()});
}

} // namespace qm
