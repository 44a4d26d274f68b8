/*
 * Builds the small widgets that the Data Usage cards are put together from, and runs the pickers
 * for a day, a range, a month or a year. The builders keep no state and return a widget without a
 * parent, so the caller must put it in a layout or give it an owner. The pickers are coroutines on
 * one path: dialogOf makes the dialog, the picker fills it, ask shows it and waits, and the answer
 * becomes a TrafficPeriod or nullopt. The dialog can vanish during the wait, so what is read
 * afterwards sits behind a QPointer or in a shared integer.
 */
#include "features/traffic/view_desktop/data_usage_pieces.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/usage_palette.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/plain_label.h"
#include "features/traffic/view_desktop/usage_pie_style.h"
#include "l10n/app_localizations.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace qm::data_usage_pieces {

// Clearing the parent also takes `w` out of the page's findChild lookups, so its replacement may
// use the same object name at once. The deletion waits for the event loop, which lets a click
// handler of a button inside `w` call this. `w` must not be null.
void dropLater(QWidget* w) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

QFrame* panel(const QString& key, bool padded) {
    auto* f = new QFrame;
    f->setObjectName(key);
    DesktopTheme::apply(f, DesktopTheme::Role::card,
                        {.name = key, .scope = DesktopTheme::Scope::frame, .size = DesktopTheme::radiusL});
    auto* col = new QVBoxLayout(f);
    if (padded)
        col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    else
        col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceS);
    return f;
}

QWidget* warning(const QString& text, const QString& key) {
    auto* box = new QFrame;
    box->setObjectName(key);
    DesktopTheme::apply(box, DesktopTheme::Role::warningBox, {.name = key});
    auto* line = new QHBoxLayout(box);
    auto* icon = new QLabel;
    icon->setPixmap(box->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    line->addWidget(icon);
    auto* l = plainLabel(text, key + QStringLiteral("Text"),
                         PlainLabelLook{.wrap = true, .colour = UsagePalette::warningText});
    line->addWidget(l, 1);
    return box;
}

// A row of exclusive buttons; `onPick` gets the index.
QWidget* segments(const QString& key, const QStringList& texts, const QStringList& keys, int chosen,
                  const std::function<void(int)>& onPick) {
    auto* w = new QWidget;
    w->setObjectName(key);
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(DesktopTheme::noMargins);
    line->setSpacing(DesktopTheme::spaceNone);
    // Exclusive: pressing the chosen segment again keeps it chosen.
    auto* group = new QButtonGroup(w);
    // `keys` needs at least as many entries as `texts`, since both are read with the same index. A
    // `chosen` outside the list, such as -1, leaves every button unchecked.
    for (qsizetype i = 0; i < texts.size(); ++i) {
        auto* b = new QPushButton(texts[i]);
        group->addButton(b);
        b->setObjectName(keys[i]);
        b->setCheckable(true);
        b->setChecked(i == chosen);
        // The chosen one filled, the others plain: the application's button rule fills them all.
        DesktopTheme::apply(b, DesktopTheme::Role::segmentButton, {.name = b->objectName(), .on = i == chosen});
        const int index = static_cast<int>(i);
        // Each handler holds its own copy of `onPick`, so the caller's function need not outlive
        // this call. clicked also fires for the segment already chosen, so `onPick` can get the
        // index that is in force. The handler does not style the buttons again; the look above
        // follows `chosen` as given.
        QObject::connect(b, &QPushButton::clicked, w, [onPick, index] { onPick(index); });
        line->addWidget(b);
    }
    return w;
}

QWidget* rowsBox(const QList<QWidget*>& rows, const QString& key) {
    auto* box = new QFrame;
    box->setObjectName(key.isEmpty() ? QStringLiteral("rowsBox") : key);
    DesktopTheme::apply(box, DesktopTheme::Role::card,
                        {.name = box->objectName(), .scope = DesktopTheme::Scope::frame});
    auto* col = new QVBoxLayout(box);
    col->setSpacing(DesktopTheme::spaceXs);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The divider goes before each row but the first, so three rows get two dividers and an
        // empty list gives an empty box.
        if (i > 0) col->addWidget(DesktopTheme::divider());
        col->addWidget(rows[i]);
    }
    return box;
}

// `colour` decides the look of the row. With one, the swatch and the bar take it, the text is
// normal and the byte figure bold; without one, they fall back to the hint colour, the text is
// faint and the figure is not made bold. The labels are named after `key`, as in `key_bytes`,
// while the bar uses `barKey`.
QWidget* figureRow(const FigureRow& r) {
    auto* row = new QWidget;
    row->setObjectName(r.key);
    auto* col = new QVBoxLayout(row);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXxs);
    auto* line = new QHBoxLayout;
    line->setSpacing(DesktopTheme::spaceS);
    auto* swatch = new QWidget;
    swatch->setFixedSize(11, 11);
    DesktopTheme::fill(swatch, r.colour.value_or(DesktopTheme::hint));
    line->addWidget(swatch);
    const QColor textColour = r.colour ? DesktopTheme::text : UsagePalette::faint;
    auto* label = plainLabel(r.label, r.key + QStringLiteral("_label"), PlainLabelLook{.colour = textColour});
    // The underline marks a label that has a tooltip; `tipKey` is kept as a property, so the tip
    // can be told without comparing its shown text.
    if (!r.tip.isEmpty()) {
        QFont f = label->font();
        f.setUnderline(true);
        label->setFont(f);
        label->setToolTip(r.tip);
        label->setProperty("tipKey", r.tipKey);
    }
    line->addWidget(label, 1);
    // A negative count is shown as zero bytes.
    auto* bytes = plainLabel(formatBytes(std::max<std::int64_t>(r.bytes, 0)), r.key + QStringLiteral("_bytes"),
                             PlainLabelLook{.colour = textColour});
    bytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (r.colour) {
        QFont f = bytes->font();
        f.setBold(true);
        bytes->setFont(f);
    }
    line->addWidget(bytes);
    auto* share =
        plainLabel(r.share, r.key + QStringLiteral("_share"), PlainLabelLook{.colour = UsagePalette::cardGrey});
    DesktopTheme::setType(share, DesktopTheme::Type::caption);
    share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Shares that fit in 40 pixels take the same width, which keeps the byte figures of stacked
    // rows aligned.
    share->setMinimumWidth(40);
    line->addWidget(share);
    col->addLayout(line);
    if (r.bar) {
        auto* bar = new QProgressBar;
        bar->setObjectName(r.barKey);
        bar->setRange(0, 1000);
        // The fraction is limited to 0 to 1 and scaled to thousandths, with the rest cut off:
        // 0.2567 gives 256 and 1.7 gives 1000. An unset `bar` adds no bar at all, whereas 0.0
        // shows an empty track.
        bar->setValue(static_cast<int>(std::clamp(*r.bar, 0.0, 1.0) * 1000));
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        DesktopTheme::apply(bar, DesktopTheme::Role::flatBar,
                            {.colour = UsagePalette::barTrack, .second = r.colour.value_or(DesktopTheme::hint)});
        col->addWidget(bar);
    }
    return row;
}

QWidget* cardLine(const QString& key, const QString& text, const std::optional<QColor>& colour) {
    auto* l = plainLabel(text, key, PlainLabelLook{.wrap = true, .colour = colour.value_or(UsagePalette::cardGrey)});
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QWidget* cardSpinner(const QString& key, const QString& text) {
    auto* w = new QWidget;
    w->setObjectName(key);
    auto* line = new QHBoxLayout(w);
    line->addStretch(1);
    auto* spin = new QProgressBar;
    // A range of 0 to 0 puts QProgressBar in its busy state, so no value is set.
    spin->setRange(0, 0);
    spin->setTextVisible(false);
    spin->setFixedSize(48, 6);
    line->addWidget(spin);
    line->addWidget(plainLabel(text, key + QStringLiteral("Text"), PlainLabelLook{.colour = UsagePalette::cardGrey}));
    line->addStretch(1);
    return w;
}

QLabel* efficiencyText(int percent, const QString& key) {
    auto* l = plainLabel(AppLocalizations::current().format("duEfficiency", {QString::number(percent)}), key,
                         PlainLabelLook{.colour = usageEfficiencyColor(percent)});
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

} // namespace qm::data_usage_pieces

namespace qm {

namespace data_usage_pickers_detail {
namespace {

// The earliest day the day and range pickers offer. pickYear starts at 2020 by a number of its
// own, so change both together.
const QDate kFirstDate(2020, 1, 1);

// Brings a date into the pickers' range: 5 May 2019 becomes 1 January 2020, and a day after
// `today` becomes `today`. std::clamp needs ordered bounds, so `today` must not lie before
// kFirstDate.
QDate clamped(QDate d, QDate today) { return std::clamp(d, kFirstDate, today); }

QString pk(const char* key) { return AppLocalizations::current().text(key); }

// Opens the dialog and waits; true when it was accepted. The dialog is gone
// afterwards (also when it went first, with its page).
QCoro::Task<bool> ask(QPointer<QDialog> dialog) {
    const int result = co_await openDialogAndWait(dialog.data());
    if (!dialog) co_return false;
    dialog->hide();
    dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// The context becomes the parent, so destroying the page destroys an open picker with it; that is
// why the pickers hold the dialog in a QPointer.
QDialog* dialogOf(QWidget* context, const QString& key, const QString& title) {
    auto* d = new QDialog(context);
    d->setObjectName(key);
    d->setWindowTitle(title);
    return d;
}

// Adds the buttons at the end of `col`, so call it once the picker's content is in. They only
// accept or reject the dialog; the picker reads the choice from its own widgets after ask returns.
QHBoxLayout* okCancel(QDialog* d, QVBoxLayout* col) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = new QPushButton(pk("duCancel"));
    no->setObjectName(QStringLiteral("trafficPickCancel"));
    auto* yes = new QPushButton(pk("duOk"));
    yes->setObjectName(QStringLiteral("trafficPickOk"));
    QObject::connect(no, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, d, &QDialog::accept);
    buttons->addWidget(no);
    buttons->addWidget(yes);
    col->addLayout(buttons);
    return buttons;
}

} // namespace
} // namespace data_usage_pickers_detail

QCoro::Task<std::optional<TrafficPeriod>> pickDay(QWidget* context, TrafficPeriod current, QDate today) {
    using namespace data_usage_pickers_detail;
    QPointer<QDialog> d(dialogOf(context, QStringLiteral("trafficDayPicker"), pk("duPeriodDay")));
    auto* col = new QVBoxLayout(d.data());
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("trafficDayCalendar"));
    calendar->setLocale(QLocale(QLocale::English));
    calendar->setDateRange(kFirstDate, today);
    calendar->setSelectedDate(clamped(current.start(), today));
    col->addWidget(calendar);
    okCancel(d.data(), col);
    // A double click or Enter on a day accepts it, as the OK button does.
    QObject::connect(calendar, &QCalendarWidget::activated, d.data(), &QDialog::accept);
    QPointer<QCalendarWidget> cal(calendar);
    // The dialog is deleted later, so its widgets are still there right after the answer.
    const bool yes = co_await ask(d);
    if (!yes || !cal) co_return std::nullopt;
    co_return TrafficPeriod::day(cal->selectedDate());
}

QCoro::Task<std::optional<TrafficPeriod>> pickRange(QWidget* context, TrafficPeriod current, QDate today) {
    using namespace data_usage_pickers_detail;
    QPointer<QDialog> d(dialogOf(context, QStringLiteral("trafficRangePicker"), pk("duPeriodRange")));
    d->setMaximumSize(420, 640);
    auto* col = new QVBoxLayout(d.data());
    const QDate start = clamped(current.start(), today);
    // Both ends are clamped first, then the end is raised to the start if it lies before it. A
    // period from 20 December 2019 to 5 January 2020 opens as 1 to 5 January 2020.
    const QDate end = std::max(clamped(current.end(), today), start);
    auto* from = new QDateEdit(start);
    from->setObjectName(QStringLiteral("trafficRangeFrom"));
    auto* to = new QDateEdit(end);
    to->setObjectName(QStringLiteral("trafficRangeTo"));
    for (QDateEdit* e : {from, to}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        e->setDateRange(kFirstDate, today);
        col->addWidget(e);
    }
    okCancel(d.data(), col);
    QPointer<QDateEdit> a(from);
    QPointer<QDateEdit> b(to);
    const bool yes = co_await ask(d);
    if (!yes || !a || !b) co_return std::nullopt;
    co_return TrafficPeriod::range(a->date(), b->date());
}

QCoro::Task<std::optional<TrafficPeriod>> pickMonth(QWidget* context, TrafficPeriod current, QDate today) {
    using namespace data_usage_pickers_detail;
    QPointer<QDialog> d(dialogOf(context, QStringLiteral("trafficMonthPicker"), pk("duPeriodMonth")));
    auto* col = new QVBoxLayout(d.data());
    auto* head = new QHBoxLayout;
    auto* prev = new QToolButton;
    prev->setObjectName(QStringLiteral("trafficMonthPrev"));
    prev->setArrowType(Qt::LeftArrow);
    auto* yearLabel = plainLabel(QString(), QStringLiteral("trafficMonthYear"));
    yearLabel->setAlignment(Qt::AlignCenter);
    auto* next = new QToolButton;
    next->setObjectName(QStringLiteral("trafficMonthNext"));
    next->setArrowType(Qt::RightArrow);
    head->addWidget(prev);
    head->addWidget(yearLabel, 1);
    head->addWidget(next);
    col->addLayout(head);
    auto* grid = new QGridLayout;
    QList<QPushButton*> months;
    const QLocale en(QLocale::English);
    for (int m = 1; m <= 12; ++m) {
        auto* b = new QPushButton(en.toString(QDate(2000, m, 1), QStringLiteral("MMM")));
        b->setObjectName(QStringLiteral("trafficMonth_%1").arg(m));
        // Three months to a row: May, m = 5, goes to row 1, column 1, counted from zero.
        grid->addWidget(b, (m - 1) / 3, (m - 1) % 3);
        months << b;
    }
    col->addLayout(grid);
    // The handlers below capture by copy, so the shown year and the pressed month live in shared
    // integers: each copy points to the same value, and `picked` can still be read when the dialog
    // is gone.
    auto year = std::make_shared<int>(current.start().year());
    auto picked = std::make_shared<int>(0);
    const auto show = [=] {
        yearLabel->setText(QString::number(*year));
        next->setEnabled(*year < today.year());
        // A month can be pressed once its first day has come: with `today` at 15 March 2024, March
        // 2024 is enabled and April is not.
        for (int m = 1; m <= 12; ++m) months[m - 1]->setEnabled(QDate(*year, m, 1) <= today);
    };
    show();
    QObject::connect(prev, &QToolButton::clicked, d.data(), [=] {
        --*year;
        show();
    });
    QObject::connect(next, &QToolButton::clicked, d.data(), [=] {
        ++*year;
        show();
    });
    QDialog* raw = d.data();
    // There is no OK button here: a press stores the month and then accepts, in that order,
    // because `picked` is read once the dialog has closed. The dialog is the connection's context,
    // so no handler runs with `raw` after it is destroyed.
    for (int m = 1; m <= 12; ++m)
        QObject::connect(months[m - 1], &QPushButton::clicked, raw, [=] {
            *picked = m;
            raw->accept();
        });
    const bool yes = co_await ask(d);
    // Zero means that no month was pressed; real values run from 1 to 12.
    if (!yes || *picked == 0) co_return std::nullopt;
    co_return TrafficPeriod::month(*year, *picked);
}

QCoro::Task<std::optional<TrafficPeriod>> pickYear(QWidget* context, TrafficPeriod current, QDate today) {
    using namespace data_usage_pickers_detail;
    QPointer<QDialog> d(dialogOf(context, QStringLiteral("trafficYearPicker"), pk("duSelectYear")));
    d->setFixedSize(320, 320);
    auto* col = new QVBoxLayout(d.data());
    col->addWidget(plainLabel(pk("duSelectYear")));
    auto* grid = new QGridLayout;
    auto picked = std::make_shared<int>(0);
    QDialog* raw = d.data();
    int i = 0;
    // `i` places the button while `y` is its year: 2024 has i = 4 and goes to row 1, column 1. The
    // year of `today` is the last one offered.
    for (int y = 2020; y <= today.year(); ++y, ++i) {
        auto* b = new QPushButton(QString::number(y));
        b->setObjectName(QStringLiteral("trafficYear_%1").arg(y));
        b->setCheckable(true);
        // Marks the year the current period starts in. It is no choice yet: `picked` stays 0 until
        // a button is pressed.
        b->setChecked(y == current.start().year());
        grid->addWidget(b, i / 3, i % 3);
        QObject::connect(b, &QPushButton::clicked, raw, [=] {
            *picked = y;
            raw->accept();
        });
    }
    col->addLayout(grid);
    col->addStretch(1);
    const bool yes = co_await ask(d);
    if (!yes || *picked == 0) co_return std::nullopt;
    co_return TrafficPeriod::year(*picked);
}

} // namespace qm
