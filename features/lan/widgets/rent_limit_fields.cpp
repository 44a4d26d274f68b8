/*
 * Draws the data, time and speed parts of a rent limit as switches with pickers under them, plus a
 * digits-only price field. input_ holds the values: a handler makes a changed copy and passes it
 * to report(), which stores it, rebuilds the widgets and tells the owner through onChange_. The
 * owner answers through setState(), which does not report back, so the two calls do not loop. The
 * pick coroutines wait for a dialog and report only afterwards, once they have checked that the
 * widget still exists.
 */
#include "features/lan/widgets/rent_limit_fields.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/icons/app_icons.h"
#include "features/plans/api/plan_limit_summaries.h"
#include "features/plans/api/plan_limit_pickers.h"
#include "features/lan/model/port_limit.h"
#include "core/scripts/auto_delete_script.h"
#include "l10n/app_localizations.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace qm {

namespace rent_fields_detail {
namespace {

const AppLocalizations& rlfL10n() { return AppLocalizations::current(); }

QPushButton* rlfChip(const QString& key, const QString& text, bool selected, bool enabled) {
    auto* b = new QPushButton(text);
    b->setObjectName(key);
    b->setCheckable(true);
    b->setChecked(selected);
    b->setEnabled(enabled);
    b->setCursor(Qt::PointingHandCursor);
    DesktopTheme::apply(b, DesktopTheme::Role::limitChip, {.on = selected});
    return b;
}

// A modal pick of one value: `field` over OK and Cancel in a dialog named
// `name`; `read` takes the value from the field once accepted. None on cancel.
template <typename T, typename Read>
QCoro::Task<std::optional<T>> rlfPick(QWidget* context, const QString& name, QWidget* field, Read read) {
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(name);
    dialog->setModal(true);
    dialog->setWindowTitle(rlfL10n().text("rentFieldEndAt"));
    auto* column = new QVBoxLayout(dialog);
    // The layout hands the field to the dialog, which deletes it with itself; read() holds a plain
    // pointer to the field and so may run only while the dialog exists.
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    return acceptedValue<T>(dialog, [read](const QDialog&) { return read(); });
}

QCoro::Task<std::optional<QDate>> rlfPickDate(QWidget* context, QDate initial, QDate first, QDate last) {
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("rentEndCalendar"));
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    return rlfPick<QDate>(context, QStringLiteral("rentEndDate"), calendar,
                          [calendar] { return calendar->selectedDate(); });
}

QCoro::Task<std::optional<QTime>> rlfPickTime(QWidget* context, QTime initial) {
    auto* time = new QTimeEdit(initial);
    time->setObjectName(QStringLiteral("rentEndClock"));
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    return rlfPick<QTime>(context, QStringLiteral("rentEndTime"), time, [time] { return time->time(); });
}

} // namespace
} // namespace rent_fields_detail

using namespace rent_fields_detail;

PlanPickerTile::PlanPickerTile(const QString& title, const QString& value, std::function<void()> onTap, QWidget* parent)
    : QPushButton(parent) {
    setEnabled(static_cast<bool>(onTap));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceXs, DesktopTheme::spaceM, DesktopTheme::spaceXs);
    auto* column = new QVBoxLayout;
    column->setSpacing(DesktopTheme::spaceNone);
    auto* caption = new QLabel(title);
    caption->setTextFormat(Qt::PlainText);
    DesktopTheme::style(caption, DesktopTheme::Type::tiny, DesktopTheme::Tone::muted);
    value_ = new QLabel(value);
    value_->setTextFormat(Qt::PlainText);
    DesktopTheme::style(value_, DesktopTheme::Type::label);
    column->addWidget(caption);
    column->addWidget(value_);
    row->addLayout(column, 1);
    auto* chevron = new QLabel;
    AppIcons::show(chevron, QStringLiteral("chevron_right"), 20,
                   onTap ? DesktopTheme::secondary : DesktopTheme::neutral);
    row->addWidget(chevron);
    setMinimumHeight(48);
    DesktopTheme::apply(this, DesktopTheme::Role::pickerButton);
    // onTap is moved away here, so each test of it has to come before this line.
    if (onTap) connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

QString PlanPickerTile::value() const { return value_->text(); }

RentLimitFields::RentLimitFields(RentLimitInput input, std::int64_t now, OnChange onChange, QString prefix,
                                 bool enabled, bool endError, QWidget* parent)
    : QWidget(parent), input_(std::move(input)), now_(now), onChange_(std::move(onChange)), prefix_(std::move(prefix)),
      enabled_(enabled), endError_(endError) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(DesktopTheme::noMargins);
    rebuild();
}

// Takes state from the owner without calling onChange_. The comparison matters because an owner
// may answer a report with the same input: without it the body would be torn down twice for one
// change.
void RentLimitFields::setState(RentLimitInput input, bool enabled, bool endError) {
    if (input == input_ && enabled == enabled_ && endError == endError_) return;
    input_ = std::move(input);
    enabled_ = enabled;
    endError_ = endError;
    rebuild();
}

// input_ is set before rebuild(), which draws from it, and the owner is told last, so a setState()
// from inside onChange_ compares against the new input.
void RentLimitFields::report(const RentLimitInput& next) {
    input_ = next;
    rebuild();
    if (onChange_) onChange_(next);
}

// Throws the whole body away and builds it again from input_, enabled_ and endError_, so a part's
// tiles exist only while its switch is on. Handlers connect with body_ as context and are cut when
// the old body is deleted.
void RentLimitFields::rebuild() {
    if (body_) {
        // Out of the tree now: a search must not find it before it goes.
        body_->setParent(nullptr);
        // Deleted later and not at once, because the rebuild is often started by a click on a
        // widget inside this body, whose signal is still being delivered.
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    column_->addWidget(body_);
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceS);
    QPointer<RentLimitFields> self(this);
    const auto key = [this](const char* word) { return prefix_ + QLatin1String(word); };
    const auto addSwitch = [&](const char* word, const char* label, bool on, std::function<void(bool)> toggled) {
        auto* s = new SwitchBox(rlfL10n().text(label));
        s->setObjectName(key(word));
        // Set before the connection below, so drawing a switch that is on does not count as the
        // user turning it on, which would report again and open a picker.
        s->setChecked(on);
        s->setEnabled(enabled_);
        connect(s, &QCheckBox::toggled, body_, [toggled = std::move(toggled)](bool v) { toggled(v); });
        col->addWidget(s);
    };
    // Gives an empty function while the fields are disabled, which makes the tile disable itself
    // and grey its chevron.
    const auto tap = [this](std::function<void()> fn) { return enabled_ ? fn : std::function<void()>(); };

    addSwitch("DataSwitch", "rentFieldData", input_.data, [self](bool on) {
        if (!self) return;
        // Reported first, so the tile is there behind the picker; the part is then on with perhaps
        // no amount yet. pickData() turns it off again if the picker is cancelled while the amount
        // is zero.
        self->report(self->input_.copyWith({.data = on}));
        if (on) detach(self->pickData(), QStringLiteral("rent"));
    });
    if (input_.data) {
        auto* tile = new PlanPickerTile(rlfL10n().text("rentFieldDataLimit"),
                                        dataLimitSummary(rlfL10n(), input_.dataLimit()), tap([self] {
                                            if (self) detach(self->pickData(), QStringLiteral("rent"));
                                        }));
        tile->setObjectName(key("DataTile"));
        col->addWidget(tile);
    }
    addSwitch("TimeSwitch", "rentFieldTime", input_.time, [self](bool on) {
        if (!self) return;
        RentLimitInput next = self->input_.copyWith({.time = on});
        // Turning time on with a zero length fills in 30 days, so the part does not start out
        // empty. A length of 2 days entered before stays as it is, and in end mode nothing is
        // filled in.
        if (on && next.timeMode == PortLimitTimeMode::duration && next.span().isZero())
            next = next.copyWith({.days = QStringLiteral("30"), .hours = QString(), .minutes = QString()});
        self->report(next);
    });
    if (input_.time) {
        auto* chips = new QHBoxLayout;
        const bool duration = input_.timeMode != PortLimitTimeMode::endAt;
        // The chips are checkable and a click flips the pressed one, but report() redraws both
        // from timeMode, so pressing the selected chip leaves it selected.
        QPushButton* d = rlfChip(key("Duration"), rlfL10n().text("rentFieldDuration"), duration, enabled_);
        QPushButton* e = rlfChip(key("EndAt"), rlfL10n().text("rentFieldEndAt"), !duration, enabled_);
        connect(d, &QPushButton::clicked, body_, [self] {
            if (self) self->report(self->input_.copyWith({.timeMode = PortLimitTimeMode::duration}));
        });
        connect(e, &QPushButton::clicked, body_, [self] {
            if (self) self->report(self->input_.copyWith({.timeMode = PortLimitTimeMode::endAt}));
        });
        chips->addWidget(d);
        chips->addWidget(e);
        chips->addStretch(1);
        col->addLayout(chips);
        if (duration) {
            QPushButton* thirty = rlfChip(key("30Days"), rlfL10n().text("rentField30Days"), false, enabled_);
            // A one-shot action and not a choice, so it keeps no checked state. It replaces the
            // whole length: 5 days 6 hours becomes 30 days, not 35.
            thirty->setCheckable(false);
            connect(thirty, &QPushButton::clicked, body_, [self] {
                if (self)
                    self->report(self->input_.copyWith(
                        {.days = QStringLiteral("30"), .hours = QString(), .minutes = QString()}));
            });
            col->addWidget(thirty, 0, Qt::AlignLeft);
            PlanDuration shown;
            shown.mode = DurationMode::time;
            shown.span = input_.span();
            auto* tile =
                new PlanPickerTile(rlfL10n().text("rentFieldDuration"), durationSummary(rlfL10n(), shown), tap([self] {
                                       if (self) detach(self->pickLength(), QStringLiteral("rent"));
                                   }));
            tile->setObjectName(key("DurationTile"));
            col->addWidget(tile);
        } else {
            auto* end = new QPushButton(input_.endAt ? formatLimitEnd(autoDeleteNowNum(*input_.endAt))
                                                     : rlfL10n().text("rentFieldEndAt"));
            end->setObjectName(key("EndPick"));
            // endError_ is the owner's verdict; this widget does not compare the end with now_
            // when drawing it.
            end->setProperty("error", endError_);
            const QColor tone = endError_ ? DesktopTheme::error : DesktopTheme::secondary;
            end->setIcon(AppIcons::icon(QStringLiteral("event"), tone));
            end->setEnabled(enabled_);
            DesktopTheme::apply(end, DesktopTheme::Role::endButton, {.colour = tone});
            connect(end, &QPushButton::clicked, body_, [self] {
                if (self) detach(self->pickEnd(), QStringLiteral("rent"));
            });
            col->addWidget(end, 0, Qt::AlignLeft);
        }
    }
    addSwitch("SpeedSwitch", "rentFieldSpeed", input_.speed, [self](bool on) {
        if (!self) return;
        self->report(self->input_.copyWith({.speed = on}));
        if (on) detach(self->pickSpeed(), QStringLiteral("rent"));
    });
    if (input_.speed) {
        auto* tile = new PlanPickerTile(rlfL10n().text("rentFieldSpeedLimit"),
                                        rateLimitSummary(rlfL10n(), input_.speedLimit()), tap([self] {
                                            if (self) detach(self->pickSpeed(), QStringLiteral("rent"));
                                        }));
        tile->setObjectName(key("SpeedTile"));
        col->addWidget(tile);
    }
}

// Waiting returns to the event loop, where this widget may be destroyed, so self is checked before
// any member is touched again; the other pick coroutines do the same.
QCoro::Task<> RentLimitFields::pickData() {
    QPointer<RentLimitFields> self(this);
    const std::optional<DataLimit> picked = co_await showDataLimitPicker(this, input_.dataLimit());
    if (!self) co_return;
    // Cancelling keeps an amount that was there: with 500 MB the part stays on unchanged, with 0
    // MB it is switched off, so the switch does not stay on without an amount.
    if (picked)
        report(input_.withDataLimit(*picked));
    else if (input_.dataLimit().mb <= 0)
        report(input_.copyWith({.data = false}));
}

QCoro::Task<> RentLimitFields::pickLength() {
    QPointer<RentLimitFields> self(this);
    PlanDuration current;
    current.mode = DurationMode::time;
    current.span = input_.span();
    const std::optional<PlanDuration> picked = co_await showDurationPicker(this, current, true);
    // Cancelling changes nothing here, not even the switch: the time part keeps the length it
    // already has.
    if (!self || !picked) co_return;
    report(input_.withSpan(picked->span));
}

QCoro::Task<> RentLimitFields::pickEnd() {
    QPointer<RentLimitFields> self(this);
    // The router's wall clock, read as UTC and never converted.
    const QDateTime now = portLimitTimeOf(now_);
    // Without an end, the proposal is 30 days (2,592,000 seconds) ahead: at 10 January 08:15 the
    // pickers open on 9 February and 08:15. An end already past opens the calendar on today, since
    // earlier days are outside its range, but the clock still starts from that end's own time. The
    // last day offered is 3650 days (315,360,000 seconds) ahead.
    const QDateTime current = input_.endAt ? *input_.endAt : now.addSecs(2'592'000);
    const QDate initial = current < now ? now.date() : current.date();
    const std::optional<QDate> date = co_await rlfPickDate(this, initial, now.date(), now.addSecs(315'360'000).date());
    if (!self || !date) co_return;
    const std::optional<QTime> time = co_await rlfPickTime(this, QTime(current.time().hour(), current.time().minute()));
    // The end is put together only after both picks, so cancelling the clock drops the chosen date
    // too.
    if (!self || !time) co_return;
    // Seconds are cut to zero. Today with an hour already gone gives an end before now; it is
    // reported as it is and left to the owner to judge.
    report(input_.copyWith({.endAt = QDateTime(*date, QTime(time->hour(), time->minute()), Qt::UTC)}));
}

QCoro::Task<> RentLimitFields::pickSpeed() {
    QPointer<RentLimitFields> self(this);
    const std::optional<RateLimit> picked = co_await showRateLimitPicker(this, input_.speedLimit());
    if (!self) co_return;
    // Cancelling switches the part off only when neither direction has a rate; a download rate
    // alone keeps it on.
    if (picked)
        report(input_.withSpeedLimit(*picked));
    else if (!input_.speedLimit().download && !input_.speedLimit().upload)
        report(input_.copyWith({.speed = false}));
}

RentPriceField::RentPriceField(OnPrice onPrice, const QString& key, int width, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(DesktopTheme::noMargins);
    column->setSpacing(DesktopTheme::spaceXxs);
    auto* label = new QLabel(rlfL10n().text("rentPrice"));
    label->setTextFormat(Qt::PlainText);
    DesktopTheme::style(label, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    edit_ = new QLineEdit;
    edit_->setObjectName(key);
    edit_->setMaxLength(9);
    edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), edit_));
    edit_->setInputMethodHints(Qt::ImhDigitsOnly);
    // A positive width fixes the edit at 40 less, so 160 gives an edit of 120, and a stretch takes
    // what is left of the row. At zero or less the edit itself takes the free space.
    if (width > 0) edit_->setFixedWidth(width - 40);
    row->addWidget(edit_, width > 0 ? 0 : 1);
    auto* suffix = new QLabel(rlfL10n().text("rentPriceSuffix"));
    suffix->setTextFormat(Qt::PlainText);
    DesktopTheme::style(suffix, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
    row->addWidget(suffix);
    if (width > 0) row->addStretch(1);
    column->addLayout(row);
    connect(edit_, &QLineEdit::textChanged, this, [this, onPrice = std::move(onPrice)](const QString& text) {
        // Pasted or set text passes no validator: only its digits stay.
        QString digits;
        for (const QChar c : text)
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
        // Setting the cleaned text emits textChanged again, and that inner call reports the price;
        // the return keeps this outer one from reporting a second time. "12a500" becomes "12500"
        // and onPrice hears it once. Only ASCII digits count, so digits of other scripts are
        // dropped as well.
        if (digits != text) {
            edit_->setText(digits.left(9));
            return;
        }
        if (onPrice) onPrice(rentPriceOf(text));
    });
}

std::optional<std::int64_t> RentPriceField::price() const { return rentPriceOf(edit_->text()); }

} // namespace qm
