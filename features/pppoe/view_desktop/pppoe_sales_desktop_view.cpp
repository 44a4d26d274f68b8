/*
 * Shows the payments of one period as totals, filters and a sortable table, with the view model
 * holding all the state. The constructor creates the widgets once; after that rebuild() copies the
 * model into them whenever the model signals a change. User input goes the other way: the filter
 * boxes and chips call setters on the model and do not touch the table themselves. The period
 * takes a longer path, a coroutine that opens one dialog for the kind of period and a second for
 * its dates. Data is first fetched after the view has been shown, not on construction.
 */
#include "features/pppoe/view_desktop/pppoe_sales_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "features/pppoe/view_desktop/pppoe_page_parts.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace pppoe_sales_page_detail {
namespace {

using pppoe_page::format;
using pppoe_page::txt;

// Without a default label, a compiler that checks switches can point out an enumerator added
// later. The return after the switch catches a value outside the enum.
QString kindLabel(SaleAction a) {
    switch (a) {
    case SaleAction::created: return txt("pppoeSaleNew");
    case SaleAction::extended: return txt("pppoeSaleExtended");
    case SaleAction::renewed: return txt("pppoeSaleRenewed");
    }
    return QString();
}

// One colour serves both the type text and its icon in the table; an unknown action falls back to
// the normal text colour.
QColor kindColour(SaleAction a) {
    switch (a) {
    case SaleAction::created: return StatusPalette::deepPurple;
    case SaleAction::extended: return StatusPalette::blue;
    case SaleAction::renewed: return StatusPalette::green;
    }
    return DesktopTheme::text;
}

QString kindIcon(SaleAction a) {
    switch (a) {
    case SaleAction::created: return QStringLiteral("person_add");
    case SaleAction::extended: return QStringLiteral("add_circle");
    case SaleAction::renewed: return QStringLiteral("refresh");
    }
    return QString();
}

// A strip in `fill` with the icon in `tone` in front of the label.
QWidget* banner(QLabel* label, const QString& icon, const QString& name, const QColor& tone, const QColor& fill) {
    // The bar takes over the label through its layout, so showing or hiding the bar covers icon
    // and text together. The bar has no parent yet: the caller must put it into a layout.
    auto* bar = new QWidget;
    bar->setObjectName(name);
    DesktopTheme::fill(bar, fill);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    row->setSpacing(DesktopTheme::spaceS);
    auto* mark = new QLabel;
    mark->setObjectName(name + QStringLiteral("Icon"));
    AppIcons::show(mark, icon, 18, tone);
    row->addWidget(mark);
    row->addWidget(label, 1);
    return bar;
}

// The order here is the order of the entries in the type box, shifted by one because entry 0 there
// means all types. Entry 2, for example, is kKinds[1], extended. The loop in rebuild() has the
// length 3 written out, so it must change along with this list.
const SaleAction kKinds[] = {SaleAction::created, SaleAction::extended, SaleAction::renewed};

// A dialog with one button per option; the index chosen, none when closed.
QCoro::Task<std::optional<int>> chooseOption(QWidget* context, QString title, QStringList options, int current) {
    auto* dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("pppoeSalesPeriodDialog"));
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    col->addWidget(plainLabel(title));
    // The result lives outside the dialog, so it can still be read after the dialog has been
    // destroyed during the wait. It stays empty unless a button is clicked.
    auto chosen = std::make_shared<std::optional<int>>();
    for (int i = 0; i < options.size(); ++i) {
        // The filled circle, and the bold accent text below, mark the option in force; a `current`
        // outside the list marks none.
        auto* b = new QPushButton((i == current ? QStringLiteral("● ") : QStringLiteral("○ ")) + options.at(i));
        b->setObjectName(QStringLiteral("pppoeSalesPeriod%1").arg(i));
        b->setFlat(true);
        if (i == current) {
            QFont bold = b->font();
            bold.setBold(true);
            b->setFont(bold);
            DesktopTheme::setTextColour(b, DesktopTheme::accentDark);
        }
        // The index is stored before accept(), because accept() ends the wait and the result is
        // read right after it.
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, chosen, i] {
            *chosen = i;
            dialog->accept();
        });
        col->addWidget(b);
    }
    // The dialog is a child of `context` and is destroyed with it, which can happen while the
    // coroutine is suspended. The guard turns null then, and the later cleanup is skipped.
    QPointer<QDialog> guard(dialog);
    co_await openDialogAndWait(dialog);
    if (guard) guard->deleteLater();
    co_return *chosen;
}

// One or two dates between `from` and `to`; none when closed.
QCoro::Task<std::optional<std::pair<QDate, QDate>>> chooseDates(QWidget* context, QDate from, QDate to, QDate start,
                                                                bool range, QString format) {
    auto* dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("pppoeSalesDateDialog"));
    auto* col = new QVBoxLayout(dialog);
    // Builds and adds one date field. It captures by reference, which holds because it is used
    // just below, before the coroutine first suspends.
    const auto edit = [&](const QString& id, const QDate& at) {
        auto* e = new QDateEdit(at);
        e->setObjectName(id);
        // A start date outside the range is moved to the nearest bound: with `from` at 2021-01-01,
        // a start in 2019 shows as 2021-01-01.
        e->setDateRange(from, to);
        // The format decides which parts are shown, not what is returned: date() gives a full date
        // even when the field shows just a year.
        e->setDisplayFormat(format);
        e->setCalendarPopup(true);
        col->addWidget(e);
        return e;
    };
    // With a range both fields begin at `to` and `start` is not used; a single date begins at
    // `start`.
    QDateEdit* first = edit(QStringLiteral("pppoeSalesDateFrom"), range ? to : start);
    QDateEdit* last = range ? edit(QStringLiteral("pppoeSalesDateTo"), to) : nullptr;
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(txt("pppoeCancel"));
    auto* ok = new QPushButton(txt("pppoeOk"));
    ok->setObjectName(QStringLiteral("pppoeSalesDateOk"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    col->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QPointer<QDialog> guard(dialog);
    const int answer = co_await openDialogAndWait(dialog);
    std::optional<std::pair<QDate, QDate>> out;
    // The fields belong to the dialog, so they are read while the guard still holds and before
    // deleteLater(). A single date comes back as both ends of the pair, so callers get one shape
    // in either mode.
    if (guard && answer == QDialog::Accepted) out = std::make_pair(first->date(), last ? last->date() : first->date());
    if (guard) guard->deleteLater();
    co_return out;
}

} // namespace
} // namespace pppoe_sales_page_detail

// Commas go in from the right, so an insertion never shifts a position still to come: 1234567
// becomes 1234,567 at 4 and then 1,234,567 at 1. The loop stops at 0, which keeps 123 free of a
// leading comma. The sign is taken off first because it would count as a digit: "-123" would
// otherwise turn into "-,123".
QString PppoeSalesDesktopView::money(qint64 amount) {
    const bool negative = amount < 0;
    QString digits = QString::number(negative ? -amount : amount);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

// No zone conversion is done: the time is written in the zone the value carries. An invalid value
// gives an empty string.
QString PppoeSalesDesktopView::when(const QDateTime& at) { return at.toString(QStringLiteral("yyyy-MM-dd  HH:mm")); }

// Builds the widgets without data and fills them through rebuild() at the very end. That call has
// to stay last, since it uses nearly all the pointers set here and they have no initial values.
// The view model is held by reference and must outlive the view.
PppoeSalesDesktopView::PppoeSalesDesktopView(PppoeSalesViewModel& sales, std::function<QDateTime()> now,
                                             QWidget* parent)
    : QWidget(parent), vm_(sales), now_(std::move(now)) {
    using namespace pppoe_sales_page_detail;
    setObjectName(QStringLiteral("pppoeSalesPanel"));
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("pppoeSalesRefresh"));
    refresh_->setToolTip(txt("pppoeRefresh"));
    refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(vm_.refresh(), QStringLiteral("PppoeSales")); });

    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceS);
    auto* filters = new QHBoxLayout;
    period_ = new QPushButton;
    period_->setObjectName(QStringLiteral("pppoeSalesPeriod"));
    period_->setIcon(AppIcons::icon(QStringLiteral("calendar_today"), DesktopTheme::accent));
    connect(period_, &QPushButton::clicked, this, [this] { detach(pickRange(), QStringLiteral("PppoeSales")); });
    filters->addWidget(period_);
    plan_ = new QComboBox;
    plan_->setObjectName(QStringLiteral("pppoeSalesPlan"));
    // `activated` fires on a user's choice and not when code changes the box, so refilling it in
    // rebuild() does not write back to the model. The filter is the plan's name as listed; entry 0
    // clears it.
    connect(plan_, &QComboBox::activated, this,
            [this](int i) { vm_.setPlanFilter(i <= 0 ? std::nullopt : std::optional<QString>(plan_->itemText(i))); });
    filters->addWidget(plan_);
    kind_ = new QComboBox;
    kind_->setObjectName(QStringLiteral("pppoeSalesKind"));
    kind_->addItem(txt("pppoeSalesAllTypes"));
    for (SaleAction a : kKinds) kind_->addItem(kindLabel(a));
    // Entry 0 clears the filter; the others are one ahead of kKinds, so entry 3 gives kKinds[2],
    // renewed.
    connect(kind_, &QComboBox::activated, this,
            [this](int i) { vm_.setActionFilter(i <= 0 ? std::nullopt : std::optional<SaleAction>(kKinds[i - 1])); });
    filters->addWidget(kind_);
    filters->addStretch();
    busy_ = pppoe_page::busyRing();
    filters->addWidget(busy_);
    col->addLayout(filters);

    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("pppoeSalesTotals"));
    DesktopTheme::fill(strip, DesktopTheme::surface);
    auto* totals = new QHBoxLayout(strip);
    auto* sums = new QVBoxLayout;
    router_ = plainLabel(QString(), QStringLiteral("pppoeSalesRouter"));
    DesktopTheme::setTextColour(router_, DesktopTheme::secondaryText);
    sums->addWidget(router_);
    sums->addWidget(plainLabel(txt("pppoeSalesCollected")));
    total_ = plainLabel(QString(), QStringLiteral("pppoeSalesTotal"));
    QFont big = total_->font();
    big.setBold(true);
    // Scaled from the label's own size, so it follows the application font: 10 points become 16.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    total_->setFont(big);
    sums->addWidget(total_);
    totals->addLayout(sums);
    pill_ = plainLabel(QString(), QStringLiteral("pppoeSalesPill"));
    totals->addWidget(pill_);
    totals->addStretch();
    planChip_ = new QPushButton;
    planChip_->setObjectName(QStringLiteral("pppoeSalesPlanChip"));
    connect(planChip_, &QPushButton::clicked, this, [this] { vm_.setPlanFilter(std::nullopt); });
    kindChip_ = new QPushButton;
    kindChip_->setObjectName(QStringLiteral("pppoeSalesKindChip"));
    connect(kindChip_, &QPushButton::clicked, this, [this] { vm_.setActionFilter(std::nullopt); });
    clear_ = new QPushButton(txt("pppoeSalesClear"));
    clear_->setObjectName(QStringLiteral("pppoeSalesClear"));
    clear_->setFlat(true);
    // Drops both filters and leaves the period as it is.
    connect(clear_, &QPushButton::clicked, this, [this] {
        vm_.setPlanFilter(std::nullopt);
        vm_.setActionFilter(std::nullopt);
    });
    for (QPushButton* b : {planChip_, kindChip_, clear_}) totals->addWidget(b);
    col->addWidget(strip);
    pending_ = plainLabel(QString(), QStringLiteral("pppoeSalesPending"));
    DesktopTheme::setTextColour(pending_, DesktopTheme::warning);
    pendingBar_ = banner(pending_, QStringLiteral("cloud_off"), QStringLiteral("pppoeSalesPendingBar"),
                         DesktopTheme::warning, DesktopTheme::warningContainer);
    col->addWidget(pendingBar_);
    error_ = plainLabel(QString(), QStringLiteral("pppoeSalesError"), PlainLabelLook{.wrap = true});
    DesktopTheme::setTextColour(error_, DesktopTheme::error);
    errorBar_ = banner(error_, QStringLiteral("error"), QStringLiteral("pppoeSalesErrorBar"), DesktopTheme::error,
                       DesktopTheme::errorContainer);
    col->addWidget(errorBar_);
    table_ = new DesktopTable<PppoeSale>;
    table_->setObjectName(QStringLiteral("pppoeSalesTable"));
    // The stretch of 1 gives the table the height the rows above it leave over.
    col->addWidget(table_, 1);

    auto* scaffold = new DesktopScaffold(txt("pppoeSalesTitle"), body, {refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
    connect(&vm_, &PppoeSalesViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

// Starts the first load once. The flag is set before the timer is queued, so a second show event
// cannot queue another load. The zero timer lets the show finish first, and visibility is checked
// again because the view may have been hidden by then. The timer is tied to the view and does not
// fire after its destruction.
void PppoeSalesDesktopView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (opened_) return;
    opened_ = true;
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) detach(vm_.refresh(), QStringLiteral("PppoeSales"));
    });
}

// Writes the model's whole state into the widgets and builds the table anew. It sends nothing back
// to the model, so it can be run at any time after construction.
void PppoeSalesDesktopView::rebuild() {
    using namespace pppoe_sales_page_detail;
    refresh_->setEnabled(!vm_.loading());
    period_->setText(format("pppoeSalesFor", {vm_.rangeLabel()}));
    plan_->clear();
    plan_->addItem(txt("pppoeSalesAllPlans"));
    plan_->addItems(vm_.availablePlans());
    // findText() gives -1 for a filter whose plan is not in the list, and max() turns that into
    // the "all plans" entry; the chip below still names the filter.
    plan_->setCurrentIndex(vm_.planFilter() ? std::max(0, plan_->findText(*vm_.planFilter())) : 0);
    // Stays 0, "all types", when no filter is set, because an empty optional equals none of the
    // kinds.
    int kind = 0;
    for (int i = 0; i < 3; ++i)
        if (vm_.actionFilter() == kKinds[i]) kind = i + 1;
    kind_->setCurrentIndex(kind);
    busy_->setVisible(vm_.loading());
    router_->setText(vm_.routerName());
    total_->setText(money(vm_.total()) + QStringLiteral(" Ks"));
    pill_->setText(format("pppoeSalesCount", {QString::number(vm_.count()), QString::number(vm_.newSubscribers())}));
    planChip_->setVisible(vm_.planFilter().has_value());
    planChip_->setText(txt("pppoeSalesPlanChip") + QStringLiteral(": ") + vm_.planFilter().value_or(QString()) +
                       QStringLiteral("  ✕"));
    kindChip_->setVisible(vm_.actionFilter().has_value());
    if (vm_.actionFilter())
        kindChip_->setText(txt("pppoeSalesTypeChip") + QStringLiteral(": ") + kindLabel(*vm_.actionFilter()) +
                           QStringLiteral("  ✕"));
    clear_->setVisible(vm_.planFilter() || vm_.actionFilter());
    pending_->setText(format("pppoeSalesPendingText", {QString::number(vm_.pending())}));
    pendingBar_->setVisible(vm_.pending() >= 1);
    error_->setText(vm_.error().value_or(QString()));
    errorBar_->setVisible(vm_.error().has_value());

    // Kept in a local so that begin() and end() below come from the same list.
    const QList<PppoeSale> shown = vm_.visible();
    DesktopTableConfig<PppoeSale> cfg;
    cfg.rows = std::vector<PppoeSale>(shown.begin(), shown.end());
    cfg.rowHeight = 44;
    // Copied into the lambda, so the empty text matches the state at this rebuild.
    const bool loading = vm_.loading();
    cfg.empty = [loading] {
        return pppoe_page::emptyText(loading, txt("pppoeSalesEmpty"), QStringLiteral("pppoeSalesEmpty"));
    };
    DesktopColumn<PppoeSale> at;
    at.label = txt("pppoeSalesColWhen");
    at.width = 170;
    // Sorts on the moment itself and not on the text shown.
    at.sortKey = [](const PppoeSale& s) { return QVariant(s.createdAt.toMSecsSinceEpoch()); };
    at.text = [](const PppoeSale& s) { return when(s.createdAt); };
    DesktopColumn<PppoeSale> user;
    user.label = txt("pppoeColUsername");
    user.flex = 3;
    // Lower case makes the order ignore capitals; the cell keeps the original spelling.
    user.sortKey = [](const PppoeSale& s) { return QVariant(s.subscriber.toLower()); };
    user.text = [](const PppoeSale& s) { return s.subscriber; };
    DesktopColumn<PppoeSale> type;
    type.label = txt("pppoeSalesColType");
    type.width = 140;
    // Sorts by the enum's numeric value, so the order does not depend on the translated labels.
    type.sortKey = [](const PppoeSale& s) { return QVariant(static_cast<int>(s.action)); };
    type.cell = [](const PppoeSale& s) {
        TableCell cell;
        cell.text = kindLabel(s.action);
        cell.color = kindColour(s.action);
        cell.icon = AppIcons::icon(kindIcon(s.action), kindColour(s.action));
        return cell;
    };
    DesktopColumn<PppoeSale> plan;
    plan.label = txt("pppoeSortPlan");
    plan.flex = 2;
    plan.minBreakpoint = Breakpoint::medium;
    plan.sortKey = [](const PppoeSale& s) { return QVariant(s.planName.toLower()); };
    plan.text = [](const PppoeSale& s) { return s.planName; };
    DesktopColumn<PppoeSale> unit;
    unit.label = txt("pppoeSalesColUnit");
    unit.width = 110;
    unit.minBreakpoint = Breakpoint::expanded;
    unit.numeric = true;
    unit.sortKey = [](const PppoeSale& s) { return QVariant(s.unitPrice); };
    unit.text = [](const PppoeSale& s) { return money(s.unitPrice); };
    DesktopColumn<PppoeSale> qty;
    qty.label = txt("pppoeSalesColQty");
    qty.width = 70;
    qty.minBreakpoint = Breakpoint::expanded;
    qty.numeric = true;
    qty.sortKey = [](const PppoeSale& s) { return QVariant(s.cycles); };
    // A single cycle leaves the cell blank, while 3 shows as "3"; the sort key still counts the
    // blank cell as 1.
    qty.text = [](const PppoeSale& s) { return s.cycles == 1 ? QString() : QString::number(s.cycles); };
    DesktopColumn<PppoeSale> amount;
    amount.label = txt("pppoeSalesColAmount");
    amount.width = 120;
    amount.numeric = true;
    amount.sortKey = [](const PppoeSale& s) { return QVariant(s.amount); };
    amount.cell = [](const PppoeSale& s) {
        TableCell cell;
        cell.text = money(s.amount);
        cell.strong = true;
        return cell;
    };
    DesktopColumn<PppoeSale> seller;
    seller.label = txt("pppoeSalesColSeller");
    seller.flex = 2;
    seller.minBreakpoint = Breakpoint::expanded;
    // A sale without an operator sorts as an empty string, although its cell shows a dash.
    seller.sortKey = [](const PppoeSale& s) { return QVariant(s.operatorEmail.value_or(QString()).toLower()); };
    seller.text = [](const PppoeSale& s) { return s.operatorEmail.value_or(QStringLiteral("—")); };
    DesktopColumn<PppoeSale> cloud;
    cloud.label = QStringLiteral("Cloud");
    cloud.width = 72;
    // Ascending order puts sales that are not uploaded first, 0 before 1.
    cloud.sortKey = [](const PppoeSale& s) { return QVariant(s.synced ? 1 : 0); };
    // The cell has no text, so the tooltip is what puts the icon's meaning into words.
    cloud.cell = [](const PppoeSale& s) {
        TableCell cell;
        const QColor colour = s.synced ? DesktopTheme::hint : DesktopTheme::warning;
        cell.icon = AppIcons::icon(s.synced ? QStringLiteral("cloud_done") : QStringLiteral("cloud_off"), colour);
        cell.color = colour;
        cell.tooltip = txt(s.synced ? "pppoeSalesSynced" : "pppoeSalesNotUploaded");
        return cell;
    };
    cfg.columns = {at, user, type, plan, unit, qty, amount, seller, cloud};
    table_->build(std::move(cfg));
}

// Asks for the kind of period, then for its dates, and calls the model once at the end. Closing
// either dialog therefore leaves the period untouched.
QCoro::Task<> PppoeSalesDesktopView::pickRange() {
    using namespace pppoe_sales_page_detail;
    // The view can be destroyed during either wait, so this is checked after each co_await before
    // a member is used.
    QPointer<PppoeSalesDesktopView> self(this);
    // Calling an empty std::function would throw, so the system clock stands in when none was
    // given.
    const QDate today = (now_ ? now_() : QDateTime::currentDateTime()).date();
    // The order must match the values of SalesRange: the current range is cast to an index into
    // this list, and the picked index is cast back.
    const QStringList options{txt("pppoeSalesDay"), txt("pppoeSalesMonth"), txt("pppoeSalesYear"),
                              txt("pppoeSalesCustom"), txt("pppoeSalesAll")};
    const QString title = txt("pppoeSalesChoose");
    const int current = static_cast<int>(vm_.range());
    const auto picked = co_await chooseOption(this, title, options, current);
    if (!self || !picked) co_return;
    const auto range = static_cast<SalesRange>(*picked);
    if (range == SalesRange::all) {
        vm_.setAll();
        co_return;
    }
    // The earliest date offered is 1 January five years back: on 2026-03-05 that is 2021-01-01.
    // The latest is today.
    const QDate from(today.year() - 5, 1, 1);
    const QString shape = range == SalesRange::year    ? QStringLiteral("yyyy")
                          : range == SalesRange::month ? QStringLiteral("yyyy-MM")
                                                       : QStringLiteral("yyyy-MM-dd");
    const auto dates = co_await chooseDates(this, from, today, vm_.anchor().date(), range == SalesRange::custom, shape);
    if (!self || !dates) co_return;
    // For day, month and year both dates are equal and the first is passed on; a custom range
    // needs both. `all` has returned above and is listed so that the switch covers the enum.
    switch (range) {
    case SalesRange::day: vm_.setDay(dates->first); break;
    case SalesRange::month: vm_.setMonth(dates->first); break;
    case SalesRange::year: vm_.setYear(dates->first); break;
    case SalesRange::custom: vm_.setCustomRange(dates->first, dates->second); break;
    case SalesRange::all: break;
    }
}

} // namespace qm
