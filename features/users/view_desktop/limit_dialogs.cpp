/*
 * Builds two modal dialogs, one to extend a voucher by a plan or by custom amounts and one to
 * reset its usage, from shared helpers, choice rows and number fields. Each dialog holds its own
 * form, which is the state that counts: a tap or typed number changes the form, and refresh() then
 * redraws marks, extra lines and the confirm button from it. Picking an expiry goes through two
 * further dialogs in turn, a calendar and a clock. The two functions at the end open a dialog,
 * wait for it to close and hand back the edited form on confirm, or nothing otherwise. Saving the
 * result is left to the caller.
 */
#include "features/users/view_desktop/limit_dialogs.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/utils/async.h"
#include "core/utils/shop_time.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "features/vouchers/api/voucher_widgets.h"
#include "l10n/app_localizations.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace qm {

namespace limit_dialogs_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

// The first heading of a column drops its top gap, as the dialog's title already stands above it;
// later headings keep the gap that sets their group apart.
QLabel* section(const QString& text, QWidget* parent, bool first = false) {
    auto* label = voucherLabel(text, parent);
    setPixelSize(label, 14, true);
    label->setContentsMargins(DesktopTheme::spaceNone, first ? DesktopTheme::spaceNone : DesktopTheme::spaceSPlus,
                              DesktopTheme::spaceNone, DesktopTheme::spaceXxs);
    return label;
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = voucherLabel(text, parent, true);
    setTextColour(label, StatusPalette::orange);
    return label;
}

// The dynamic property gives style sheets something to match on, so this line can be styled apart
// from other frames.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("divider", true);
    return line;
}

// The frame of both dialogs: a title, a scrolling column, "Cancel" and the confirm button.
QVBoxLayout* frame(QDialog* dialog, const QString& title, const QString& confirmLabel, QPushButton** confirm) {
    // Returns the column inside the scrolling widget, not the outer layout, so callers add rows
    // there and the title and buttons stay put. The confirm button goes back through `confirm`,
    // because refresh() must enable and disable it later.
    dialog->setModal(true);
    frameDialog(dialog);
    dialog->setWindowTitle(title);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                              DesktopTheme::spaceL);
    outer->setSpacing(DesktopTheme::spaceM);
    auto* heading = voucherLabel(title, dialog);
    heading->setObjectName(QStringLiteral("limitTitle"));
    setPixelSize(heading, 17, true);
    outer->addWidget(heading);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setMinimumWidth(420);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXsPlus);
    scroll->setWidget(content);
    // The frame's card shows through the scrolling column.
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which switches the background fill of its widget on. Done
    // earlier, this would be undone and the column would cover the card.
    content->setAutoFillBackground(false);
    // The stretch of 1 gives spare height to the scrolling part, so a long list of options scrolls
    // while the title and the buttons remain in view.
    outer->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = voucherButton(l10n().text("voucherLimitCancel"), ButtonLook::text, dialog);
    cancel->setObjectName(QStringLiteral("limitCancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    *confirm = voucherButton(confirmLabel, ButtonLook::filled, dialog);
    (*confirm)->setObjectName(QStringLiteral("limitConfirm"));
    QObject::connect(*confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(*confirm);
    outer->addLayout(buttons);
    // The margin counts once for each side, so the area within it stays 520 by 560. A margin of
    // 10, for example, gives a dialog of 540 by 580.
    const int shadow = 2 * dialogShadowMargin();
    dialog->resize(520 + shadow, 560 + shadow);
    return col;
}

// Typing sets `amount` and the toggles `inGb`, each then calling `changed`.
void bindAmount(QWidget* owner, LimitNumberField* field, QPushButton* mb, QPushButton* gb, qint64& amount, bool& inGb,
                const std::function<void()>& changed) {
    // `amount` is held by reference, so it must outlive the field; both dialogs pass a member of
    // their own form. `changed` is copied, so the caller may hand over a temporary.
    field->onNumber = [&amount, changed](qint64 n) {
        amount = n;
        changed();
    };
    // A checkable button flips itself before this runs, so a click on the unit already chosen
    // would leave it unchecked. `changed` must therefore end in markUnit(), which sets both
    // buttons from `inGb` again.
    QObject::connect(mb, &QPushButton::clicked, owner, [&inGb, changed] {
        inGb = false;
        changed();
    });
    QObject::connect(gb, &QPushButton::clicked, owner, [&inGb, changed] {
        inGb = true;
        changed();
    });
}

// A number field followed by the "MB" and "GB" toggles.
QWidget* amountRow(const QString& label, LimitNumberField** field, QPushButton** mb, QPushButton** gb,
                   QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(DesktopTheme::noMargins);
    *field = new LimitNumberField(QStringLiteral("amount"), label, QString(), row);
    h->addWidget(*field, 1);
    *mb = voucherButton(QStringLiteral("MB"), ButtonLook::outlined, row);
    (*mb)->setObjectName(QStringLiteral("unit-MB"));
    (*mb)->setCheckable(true);
    *gb = voucherButton(QStringLiteral("GB"), ButtonLook::outlined, row);
    (*gb)->setObjectName(QStringLiteral("unit-GB"));
    (*gb)->setCheckable(true);
    h->addWidget(*mb, 0, Qt::AlignBottom);
    h->addWidget(*gb, 0, Qt::AlignBottom);
    return row;
}

// The two buttons are not in an exclusive group; this is what keeps exactly one of them checked.
// The look is applied after both states are set, since it is read back from isChecked().
void markUnit(QPushButton* mb, QPushButton* gb, bool inGb) {
    mb->setChecked(!inGb);
    gb->setChecked(inGb);
    for (QPushButton* b : {mb, gb})
        DesktopTheme::apply(b, b->isChecked() ? DesktopTheme::Role::chosenOption : DesktopTheme::Role::plain);
}

// Gives the stable ending of a row's object name, such as "vrExpiry-full", which does not change
// with the language. `keep` leaves the switch and shares the last return, so the function has a
// result on every path.
QString expiryKey(ResetExpiryOption o) {
    switch (o) {
    case ResetExpiryOption::full: return QStringLiteral("full");
    case ResetExpiryOption::pick: return QStringLiteral("pick");
    case ResetExpiryOption::keep: break;
    }
    return QStringLiteral("keep");
}

// Works as expiryKey() does, for the data rows: the custom row becomes "vrData-custom".
QString dataKey(ResetDataOption o) {
    switch (o) {
    case ResetDataOption::plan: return QStringLiteral("plan");
    case ResetDataOption::custom: return QStringLiteral("custom");
    case ResetDataOption::unlimited: return QStringLiteral("unlimited");
    case ResetDataOption::keep: break;
    }
    return QStringLiteral("keep");
}

// The picker's buttons in the screen's language (Qt's own are English only).
// `taken` reads the picked value while the picker still stands.
QDialogButtonBox* pickerButtons(QDialog* dialog, const std::function<void()>& taken) {
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l10n().text("voucherLimitOk"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("pickerOk"));
    buttons->addButton(l10n().text("voucherLimitCancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("pickerCancel"));
    // The value must be stored before accept(), because closing a picker also schedules its
    // deletion. Cancelling skips `taken`, so the caller's value stays unset.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, taken] {
        taken();
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Gives the chosen day, or nothing when the picker is closed in any way but OK, Escape included.
QCoro::Task<std::optional<QDate>> calendarPicker(QWidget* parent, QDate start) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("limitDatePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    frameDialog(dialog);
    auto* col = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    // The range is set before the start date, so a start outside it ends up on the nearest bound
    // instead of on a day that cannot be picked.
    calendar->setMinimumDate(QDate(2020, 1, 1));
    calendar->setMaximumDate(QDate(2100, 1, 1));
    calendar->setSelectedDate(start);
    col->addWidget(calendar);
    // The picker is gone once it closes, so its date is taken on OK.
    auto picked = std::make_shared<std::optional<QDate>>();
    // The button's handler and this coroutine share ownership of `picked`, so it outlives the
    // dialog whichever of the two lets go first.
    col->addWidget(pickerButtons(dialog, [calendar, picked] { *picked = calendar->selectedDate(); }));
    // The dialog deletes itself on close, so neither `dialog` nor `calendar` may be touched after
    // this wait; only the result code and `picked` are used.
    const int result = co_await openDialogAndWait(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return *picked;
}

// Same pattern as calendarPicker(): the value is copied out on OK, and the widgets are left alone
// after the wait.
QCoro::Task<std::optional<QTime>> clockPicker(QWidget* parent, QTime start) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("limitTimePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    frameDialog(dialog);
    auto* col = new QVBoxLayout(dialog);
    // Seconds are dropped, as the format does not show them: a start of 14:35:48 opens as 14:35.
    auto* edit = new QTimeEdit(QTime(start.hour(), start.minute()), dialog);
    edit->setDisplayFormat(QStringLiteral("h:mm AP"));
    // The English locale fixes the AM and PM texts whatever the system language is, so 14:35 reads
    // "2:35 PM".
    edit->setLocale(QLocale(QLocale::English));
    col->addWidget(edit);
    auto picked = std::make_shared<std::optional<QTime>>();
    col->addWidget(pickerButtons(dialog, [edit, picked] { *picked = edit->time(); }));
    const int result = co_await openDialogAndWait(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return *picked;
}

} // namespace
} // namespace limit_dialogs_detail

// `key` names the row, and its two labels add "-label" and "-second" to it, so each part can be
// found by name. The row does not select itself when tapped; its owner does that through
// setSelected().
LimitChoice::LimitChoice(const QString& key, const QString& label, QWidget* parent) : QWidget(parent) {
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceXs, DesktopTheme::spaceNone,
                            DesktopTheme::spaceXs);
    mark_ = voucherLabel(QString(), this);
    // A fixed width keeps the text from shifting when the mark changes between the filled and the
    // empty circle.
    mark_->setFixedWidth(22);
    setPixelSize(mark_, 16);
    setTextColour(mark_, DesktopTheme::accent);
    row->addWidget(mark_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(DesktopTheme::spaceNone);
    auto* main = voucherLabel(label, this);
    main->setObjectName(key + QStringLiteral("-label"));
    texts->addWidget(main);
    second_ = voucherLabel(QString(), this);
    second_->setObjectName(key + QStringLiteral("-second"));
    setTextColour(second_, DesktopTheme::secondaryText);
    second_->setVisible(false);
    texts->addWidget(second_);
    row->addLayout(texts, 1);
    setSelected(false);
}

void LimitChoice::setSelected(bool on) {
    selected_ = on;
    mark_->setText(on ? QStringLiteral("◉") : QStringLiteral("○"));
}

// An empty text hides the label as well, so the row closes up instead of keeping a blank line.
void LimitChoice::setSecondLine(const QString& text) {
    second_->setText(text);
    second_->setVisible(!text.isEmpty());
}

QString LimitChoice::secondLine() const { return second_->text(); }

// Only runs the callback and leaves `selected_` alone. The dialog changes its form first and then
// marks all rows from it, so a tap that is later cancelled, as in the date picker, moves no mark.
void LimitChoice::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && onTap) onTap();
}

LimitNumberField::LimitNumberField(const QString& key, const QString& label, const QString& suffix, QWidget* parent)
    : QWidget(parent) {
    setObjectName(key);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXxs);
    col->addWidget(voucherLabel(label, this));
    auto* row = new QHBoxLayout;
    edit_ = new QLineEdit(this);
    edit_->setObjectName(key + QStringLiteral("-field"));
    // Allows digits only, nine at most, so no sign or decimal point can be typed. The largest
    // value, 999999999, fits a qint64 with ease, so the conversion below cannot overflow.
    edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), edit_));
    row->addWidget(edit_, 1);
    if (!suffix.isEmpty()) row->addWidget(voucherLabel(suffix, this));
    col->addLayout(row);
    // Reports on each keystroke: typing 12 gives 1, then 12. Clearing the field gives 0, so the
    // form does not hold on to the last number.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (onNumber) onNumber(t.isEmpty() ? 0 : t.toLongLong());
    });
}

// `form` is moved into `form_` before the body runs, so the body must read `form_` only. The
// custom row is added whatever the plan list holds, so a failed or empty list still leaves a way
// to extend.
ExtendDesktopDialog::ExtendDesktopDialog(ExtendForm form, std::optional<QString> plansError, SaleTracking tracking,
                                         QWidget* parent)
    : QDialog(parent), form_(std::move(form)), tracking_(tracking) {
    const auto& l = limit_dialogs_detail::l10n();
    setObjectName(QStringLiteral("extendDialog"));
    QVBoxLayout* col = limit_dialogs_detail::frame(this, l.format("voucherLimitExtendTitle", {form_.info.name}),
                                                   l.text("voucherLimitExtend"), &confirm_);
    // The column lies on the scrolling content widget, and that is the parent its rows need;
    // parented to the dialog they would start outside the scrolling part.
    QWidget* content = col->parentWidget();
    col->addWidget(limit_dialogs_detail::section(l.text("voucherLimitAdd"), content, true));
    if (plansError)
        col->addWidget(limit_dialogs_detail::note(l.format("voucherLimitPlansFailed", {*plansError}), content));
    else if (form_.plans.isEmpty())
        col->addWidget(limit_dialogs_detail::note(l.text("voucherLimitNoPlans"), content));
    // The label is the part of the name before the first underscore, or the whole name if there is
    // none: "A_B_C" shows as "A". The form, the object name and the comparison with the voucher's
    // own profile use the full name, so plans with the same label stay distinct.
    for (const QString& name : form_.plans) {
        const qsizetype cut = name.indexOf(QLatin1Char('_'));
        QString label = cut < 0 ? name : name.left(cut);
        if (name == form_.info.profile) label += QStringLiteral(" · ") + l.text("voucherLimitOwnPlan");
        auto* choice = new LimitChoice(QStringLiteral("vxPlan-") + name, label, content);
        choice->setSecondLine(ExtendForm::planLine(l, name));
        choice->onTap = [this, name] {
            form_.plan = name;
            refresh();
        };
        choices_.append({name, choice});
        col->addWidget(choice);
    }
    auto* custom = new LimitChoice(QStringLiteral("vxCustom"), l.text("voucherLimitCustom"), content);
    // No plan means custom amounts. Numbers typed earlier stay in the form while a plan is chosen,
    // so they are still there on return to this row.
    custom->onTap = [this] {
        form_.plan.reset();
        refresh();
    };
    // The empty key equals `form_.plan` once that is reset, so refresh() marks this row with the
    // same comparison as the plan rows.
    choices_.append({std::nullopt, custom});
    col->addWidget(custom);

    customBox_ = new QWidget(content);
    customBox_->setObjectName(QStringLiteral("vxCustomFields"));
    auto* customCol = new QVBoxLayout(customBox_);
    customCol->setContentsMargins(DesktopTheme::spaceXlPlus, DesktopTheme::spaceNone, DesktopTheme::spaceNone,
                                  DesktopTheme::spaceNone);
    auto* spanRow = new QHBoxLayout;
    auto* days = new LimitNumberField(QStringLiteral("vxDays"), l.text("voucherLimitDays"), QString(), customBox_);
    days->onNumber = [this](qint64 n) {
        form_.days = n;
        refresh();
    };
    auto* hours = new LimitNumberField(QStringLiteral("vxHours"), l.text("voucherLimitHours"), QString(), customBox_);
    hours->onNumber = [this](qint64 n) {
        form_.hours = n;
        refresh();
    };
    spanRow->addWidget(days);
    spanRow->addWidget(hours);
    customCol->addLayout(spanRow);
    LimitNumberField* amount = nullptr;
    customCol->addWidget(
        limit_dialogs_detail::amountRow(QStringLiteral("Data"), &amount, &mbToggle_, &gbToggle_, customBox_));
    // amountRow() gives a general name to the field and its line edit; both are renamed here, as
    // the edit took its name from the first one when it was built.
    amount->setObjectName(QStringLiteral("vxData"));
    amount->edit()->setObjectName(QStringLiteral("vxData-field"));
    // The references point into `form_`, which lives in the dialog, so `form_` must stay a member
    // and not be swapped for a separately freed object.
    limit_dialogs_detail::bindAmount(this, amount, mbToggle_, gbToggle_, form_.dataAmount, form_.dataInGb,
                                     [this] { refresh(); });
    auto* price =
        new LimitNumberField(QStringLiteral("vxPrice"), l.text("voucherLimitPrice"), QStringLiteral("Ks"), customBox_);
    price->onNumber = [this](qint64 n) {
        form_.customPrice = n;
        refresh();
    };
    customCol->addWidget(price);
    col->addWidget(customBox_);

    col->addWidget(limit_dialogs_detail::divider(content));
    auto* preview = new QWidget(content);
    preview->setObjectName(QStringLiteral("vxPreview"));
    previewBox_ = new QVBoxLayout(preview);
    previewBox_->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(preview);
    nothing_ = limit_dialogs_detail::note(l.text("voucherLimitNothing"), content);
    nothing_->setObjectName(QStringLiteral("vxNothing"));
    col->addWidget(nothing_);
    col->addStretch();
    // Comes last because refresh() uses the toggles, the preview, the note and the confirm button,
    // and all of them must exist by then.
    refresh();
}

// Redraws the whole dialog from `form_` and changes nothing in it, so it can be called after any
// edit.
void ExtendDesktopDialog::refresh() {
    for (const auto& [plan, choice] : choices_) choice->setSelected(plan == form_.plan);
    customBox_->setVisible(!form_.plan.has_value());
    limit_dialogs_detail::markUnit(mbToggle_, gbToggle_, form_.dataInGb);
    // takeAt() gives null once the layout is empty, which ends the loop. Deleting an item frees
    // only the layout's entry; its label goes separately, when control is back in the event loop.
    while (QLayoutItem* item = previewBox_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    int i = 0;
    for (const QString& line : form_.previewLines(limit_dialogs_detail::l10n(), tracking_)) {
        auto* label = voucherLabel(line, previewBox_->parentWidget(), true);
        label->setObjectName(QStringLiteral("vxPreview-%1").arg(i++));
        previewBox_->addWidget(label);
    }
    // The note and the button follow separate checks of the form, so a change to one condition
    // does not carry over to the other.
    nothing_->setVisible(!form_.addsSomething());
    confirm_->setEnabled(form_.ready());
}

// The pickers start as the calendar and clock dialogs above, and pick() calls them through these
// members. Both option groups are conditional, so refresh() has to cope with empty lists and with
// no amount row.
ResetUsageDesktopDialog::ResetUsageDesktopDialog(ResetForm form, QWidget* parent)
    : QDialog(parent), pickDate(&limit_dialogs_detail::calendarPicker), pickTime(&limit_dialogs_detail::clockPicker),
      form_(std::move(form)) {
    const auto& l = limit_dialogs_detail::l10n();
    setObjectName(QStringLiteral("resetDialog"));
    QVBoxLayout* col = limit_dialogs_detail::frame(this, l.format("voucherLimitResetTitle", {form_.info.name}),
                                                   l.text("voucherLimitReset"), &confirm_);
    QWidget* content = col->parentWidget();
    auto* erase = voucherLabel(form_.eraseLine(l), content, true);
    erase->setObjectName(QStringLiteral("vrErase"));
    setTextColour(erase, DesktopTheme::secondaryText);
    col->addWidget(erase);

    if (form_.showExpiry()) {
        col->addWidget(limit_dialogs_detail::section(l.text("voucherLimitExpiry"), content));
        for (ResetExpiryOption o : form_.expiryOptions()) {
            const QString label = o == ResetExpiryOption::full   ? l.text("voucherLimitFullTime")
                                  : o == ResetExpiryOption::pick ? l.text("voucherLimitPick")
                                                                 : l.text("voucherLimitKeep");
            auto* choice =
                new LimitChoice(QStringLiteral("vrExpiry-") + limit_dialogs_detail::expiryKey(o), label, content);
            if (o == ResetExpiryOption::pick) {
                // A tap handler cannot wait, so the coroutine runs detached. The row is not marked
                // here; pick() does that once both a day and a time are chosen.
                choice->onTap = [this] { detach(pick(), QStringLiteral("VoucherCheck")); };
            } else {
                choice->onTap = [this, o] {
                    form_.expiryOption = o;
                    refresh();
                };
            }
            expiryChoices_.append({o, choice});
            col->addWidget(choice);
        }
        // The router's time is written once, when the dialog is built, and does not tick on.
        // Without a known time a text saying so takes its place.
        auto* clock = voucherLabel(form_.routerNow ? l.format("voucherLimitRouterNow", {limitTime(*form_.routerNow)})
                                                   : l.text("voucherLimitNoClock"),
                                   content);
        clock->setObjectName(QStringLiteral("vrRouterTime"));
        setTextColour(clock, StatusPalette::lightText);
        col->addWidget(clock);
    }
    // For a voucher not yet started this group is left out, so `dataChoices_` stays empty and
    // `amountBox_` stays null.
    if (form_.stamps.started) {
        col->addWidget(limit_dialogs_detail::section(l.text("voucherLimitDataLimit"), content));
        for (ResetDataOption o : form_.dataOptions()) {
            const QString label = o == ResetDataOption::plan        ? l.text("voucherLimitPlanLimit")
                                  : o == ResetDataOption::custom    ? l.text("voucherLimitCustom")
                                  : o == ResetDataOption::unlimited ? l.text("voucherLimitUnlimited")
                                                                    : l.text("voucherLimitKeep");
            auto* choice =
                new LimitChoice(QStringLiteral("vrData-") + limit_dialogs_detail::dataKey(o), label, content);
            if (o == ResetDataOption::plan)
                choice->setSecondLine(form_.terms.dataMb > 0 ? limitMb(form_.terms.dataMb)
                                                             : l.text("voucherLimitUnlimited"));
            if (o == ResetDataOption::keep) {
                // A missing limit counts as 0, and 0 reads as unlimited, as it does for the plan's
                // limit. These second lines do not depend on the user's choices, so they are set
                // once here and not in refresh().
                const qint64 mb = form_.stamps.dataLimitMb.value_or(0);
                choice->setSecondLine(mb > 0 ? limitMb(mb) : l.text("voucherLimitUnlimited"));
            }
            choice->onTap = [this, o] {
                form_.dataOption = o;
                refresh();
            };
            dataChoices_.append({o, choice});
            col->addWidget(choice);
            // Built inside the loop so that the amount row lies directly under the custom option,
            // wherever that comes in the list.
            if (o == ResetDataOption::custom) {
                LimitNumberField* amount = nullptr;
                amountBox_ = limit_dialogs_detail::amountRow(l.text("voucherLimitAmount"), &amount, &mbToggle_,
                                                             &gbToggle_, content);
                amountBox_->setContentsMargins(DesktopTheme::spaceXlPlus, DesktopTheme::spaceNone,
                                               DesktopTheme::spaceNone, DesktopTheme::spaceNone);
                amount->setObjectName(QStringLiteral("vrAmount"));
                amount->edit()->setObjectName(QStringLiteral("vrAmount-field"));
                limit_dialogs_detail::bindAmount(this, amount, mbToggle_, gbToggle_, form_.dataAmount, form_.dataInGb,
                                                 [this] { refresh(); });
                col->addWidget(amountBox_);
            }
        }
    }
    col->addStretch();
    refresh();
}

void ResetUsageDesktopDialog::refresh() {
    for (const auto& [o, choice] : expiryChoices_) {
        choice->setSelected(form_.expiryOption == o);
        // Worked out anew on each refresh, because the picked time changes while the dialog is
        // open. An option without a time passes an empty text, which hides its second line.
        std::optional<QDateTime> t;
        if (o == ResetExpiryOption::full) t = form_.fullExpiry();
        if (o == ResetExpiryOption::pick) t = form_.pickedExpiry;
        if (o == ResetExpiryOption::keep) t = form_.currentEnd();
        choice->setSecondLine(t ? limitTime(*t) : QString());
    }
    for (const auto& [o, choice] : dataChoices_) choice->setSelected(form_.dataOption == o);
    // The toggles are made together with the amount row, so this one check guards them too.
    if (amountBox_) {
        amountBox_->setVisible(form_.dataOption == ResetDataOption::custom);
        limit_dialogs_detail::markUnit(mbToggle_, gbToggle_, form_.dataInGb);
    }
    confirm_->setEnabled(form_.ready());
}

// Asks for a day, then a time, and writes to the form only when both are given. Cancelling either
// one leaves the earlier option and any earlier pick as they were.
QCoro::Task<> ResetUsageDesktopDialog::pick() {
    QPointer<ResetUsageDesktopDialog> self(this);
    // The pickers open on the best time known: the last pick, else the full expiry, else the
    // router's time, else this computer's clock.
    QDateTime start = QDateTime::currentDateTime();
    if (form_.pickedExpiry)
        start = *form_.pickedExpiry;
    else if (const auto full = form_.fullExpiry())
        start = *full;
    else if (form_.routerNow)
        start = *form_.routerNow;
    const auto date = co_await pickDate(this, start.date());
    // The dialog may be destroyed while a picker is open, so `self` is tested after each wait
    // before any member is touched. `start` is a local of the coroutine and stays valid
    // regardless.
    if (!self || !date) co_return;
    const auto time = co_await self->pickTime(self, start.time());
    if (!self || !time) co_return;
    // Only hour and minute are taken, so the expiry falls on a whole minute even if a picker
    // returns seconds.
    form_.pickedExpiry = naiveDateTime(*date, QTime(time->hour(), time->minute()));
    form_.expiryOption = ResetExpiryOption::pick;
    refresh();
}

QCoro::Task<std::optional<ExtendForm>> showExtendDesktop(QWidget* context, ExtendForm form,
                                                         std::optional<QString> plansError, SaleTracking tracking) {
    auto* dialog = new ExtendDesktopDialog(std::move(form), std::move(plansError), tracking, context);
    // The dialog is a child of `context` and goes with it, even during the wait, so it is reached
    // only through the guard afterwards. It has no delete-on-close flag, since its form is read
    // after it closes.
    QPointer<ExtendDesktopDialog> guard(dialog);
    const int result = co_await openDialogAndWait(dialog);
    std::optional<ExtendForm> out;
    if (guard && result == QDialog::Accepted) out = guard->form();
    // Deletion is put off to the event loop, so it does no harm if the wait ends inside one of the
    // dialog's own signals.
    if (guard) guard->deleteLater();
    co_return out;
}

// Follows the same steps as showExtendDesktop(): an empty result means the dialog was cancelled or
// destroyed, and the caller should then change nothing.
QCoro::Task<std::optional<ResetForm>> showResetUsageDesktop(QWidget* context, ResetForm form) {
    auto* dialog = new ResetUsageDesktopDialog(std::move(form), context);
    QPointer<ResetUsageDesktopDialog> guard(dialog);
    const int result = co_await openDialogAndWait(dialog);
    std::optional<ResetForm> out;
    if (guard && result == QDialog::Accepted) out = guard->form();
    if (guard) guard->deleteLater();
    co_return out;
}

} // namespace qm
