/*
 * Shows the sales of a chosen period as a headline, tiles, reseller discounts and a ranked seller
 * table, with dialogs for one seller's plans and for the discounted batches. A picker changes
 * period_ and calls load, which starts a fetch in the view model. The view model's changed signal
 * runs rebuild, which updates the controls and picks the error, content or permission page. The
 * content page is built anew each time, so what must last is held in period_ or the view model.
 * reads_ decides when showing the page or switching the shop calls for a read.
 */
#include "features/report/view_desktop/reports_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/membership/shop_permission.h"
#include "core/utils/async.h"
#include "core/utils/money_format.h"
#include "core/utils/text_breaks.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "features/report/model/report_texts.h"
#include "features/report/view_desktop/plan_point_rows.h"
#include "features/report/viewmodel/report_view_model.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QListWidget>
#include <QStackedWidget>
#include <QStyle>
#include <QFontMetricsF>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace reports_view_detail {
namespace {

QString reportText(const char* key) { return AppLocalizations::current().text(key); }

QString money(double amount) { return formatMoney(amount) + QStringLiteral(" Ks"); }

// The two labels are named after the tile, so they can be found one by one: reportsTileNet holds
// reportsTileNetCaption and reportsTileNetValue.
QWidget* tile(const QString& objectName, const QString& caption, const QString& value) {
    auto* box = new QFrame;
    box->setObjectName(objectName);
    box->setFrameShape(QFrame::StyledPanel);
    auto* col = new QVBoxLayout(box);
    auto* c = plainLabel(caption);
    c->setObjectName(objectName + QStringLiteral("Caption"));
    DesktopTheme::setTextColour(c, DesktopTheme::secondaryText);
    auto* v = plainLabel(value);
    v->setObjectName(objectName + QStringLiteral("Value"));
    QFont f = v->font();
    f.setBold(true);
    // Scales the size the label already has instead of setting a fixed one: 10 points become 14.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    v->setFont(f);
    col->addWidget(c);
    col->addWidget(v);
    return box;
}

// Replaces only the text shown. Lookups go on using the email as stored, with kUnattributedSeller
// as the value for sales without a known seller.
QString sellerText(const QString& email) {
    return email == kUnattributedSeller ? reportText("reportsUnattributed") : email;
}

} // namespace
} // namespace reports_view_detail

// Builds the parts that last as long as the view: the bar, the busy line and the page stack. The
// figures and the seller table are left to rebuild. The view model is kept by reference and must
// outlive the view.
ReportsDesktopView::ReportsDesktopView(ReportViewModel& viewModel, std::function<bool()> canViewSales, QWidget* parent)
    : QWidget(parent), vm_(viewModel), canViewSales_(std::move(canViewSales)) {
    using namespace reports_view_detail;
    setObjectName(QStringLiteral("reportsPage"));
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);

    auto* bar = new QHBoxLayout;
    periodButton_ = new QToolButton;
    periodButton_->setObjectName(QStringLiteral("reportsPeriod"));
    periodButton_->setToolTip(reportText("reportsPeriod"));
    auto* menu = periodMenuOf(periodButton_, QStringLiteral("reportsPeriodMenu"));
    // Each entry runs one of the pick methods. The text key also ends the action's object name, as
    // in reportsPeriod_reportsWholeYear.
    const auto entry = [menu, this](const char* icon, const char* text, void (ReportsDesktopView::*pick)()) {
        QAction* a = menu->addAction(AppIcons::icon(QString::fromLatin1(icon), DesktopTheme::text), reportText(text),
                                     this, [this, pick] { (this->*pick)(); });
        a->setObjectName(QStringLiteral("reportsPeriod_") + QString::fromLatin1(text));
    };
    entry("today", "reportsSpecificDay", &ReportsDesktopView::pickDay);
    entry("date_range", "reportsDateRange", &ReportsDesktopView::pickRange);
    entry("calendar_view_month", "reportsWholeMonth", &ReportsDesktopView::pickMonth);
    entry("calendar_month", "reportsWholeYear", &ReportsDesktopView::pickYear);
    bar->addWidget(periodButton_);

    routerChoice_ = new QComboBox;
    routerChoice_->setObjectName(QStringLiteral("reportsRouter"));
    routerChoice_->setToolTip(reportText("reportsChooseRouter"));
    routerChoice_->setFixedWidth(240);
    // activated comes from the user's choice, not from the clear and setCurrentIndex calls in
    // rebuildRouters. With currentIndexChanged, each refill of the box would set the filter again.
    connect(routerChoice_, &QComboBox::activated, this, [this](int index) {
        const QString id = routerChoice_->itemData(index).toString();
        // The first item carries an empty id, which stands for all routers and removes the filter.
        vm_.setFilterRouter(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    bar->addWidget(routerChoice_);
    bar->addStretch(1);
    auto* headCol = new QVBoxLayout;
    headlineCaption_ = plainLabel(QString());
    headlineCaption_->setObjectName(QStringLiteral("reportsHeadlineCaption"));
    headlineCaption_->setAlignment(Qt::AlignRight);
    headline_ = plainLabel(QString());
    headline_->setObjectName(QStringLiteral("reportsHeadline"));
    headline_->setAlignment(Qt::AlignRight);
    QFont hf = headline_->font();
    hf.setBold(true);
    hf.setPointSizeF(hf.pointSizeF() * 1.6);
    headline_->setFont(hf);
    headCol->addWidget(headlineCaption_);
    headCol->addWidget(headline_);
    bar->addLayout(headCol);
    col->addLayout(bar);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    col->addWidget(divider);
    busy_ = new QProgressBar;
    busy_->setObjectName(QStringLiteral("reportsBusy"));
    // Gives the bar no end value, so it shows that work goes on but not how far it is.
    busy_->setRange(0, 0);
    busy_->setFixedHeight(3);
    busy_->setTextVisible(false);
    col->addWidget(busy_);

    stack_ = new QStackedWidget;
    auto* errorBox = new QWidget;
    auto* errorCol = new QVBoxLayout(errorBox);
    errorCol->addStretch(1);
    auto* warnIcon = new QLabel;
    warnIcon->setObjectName(QStringLiteral("reportsErrorIcon"));
    AppIcons::show(warnIcon, QStringLiteral("warning_amber"), 40, DesktopTheme::warning, QStyle::SP_MessageBoxWarning);
    errorCol->addWidget(warnIcon, 0, Qt::AlignHCenter);
    errorText_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    errorText_->setObjectName(QStringLiteral("reportsError"));
    errorText_->setMaximumWidth(460);
    errorText_->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTextColour(errorText_, DesktopTheme::warning);
    errorCol->addWidget(errorText_, 0, Qt::AlignHCenter);
    auto* retry = new QPushButton(reportText("reportsTryAgain"));
    retry->setObjectName(QStringLiteral("reportsTryAgain"));
    // Trying again and refreshing pass force as true, while the period pickers pass false. load
    // hands the flag on to the fetch.
    connect(retry, &QPushButton::clicked, this, [this] { load(true); });
    errorCol->addWidget(retry, 0, Qt::AlignHCenter);
    errorCol->addStretch(1);
    // This page and the two added after it get the indexes 0, 1 and 2, which rebuild selects by
    // number: error, content, missing permission. Another order here would show the wrong page.
    stack_->addWidget(errorBox);
    content_ = new QWidget;
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(DesktopTheme::noMargins);
    stack_->addWidget(content_);
    auto* denied = plainLabel(shopPermissionDenied(ShopPermission::salesView), QString(), PlainLabelLook{.wrap = true});
    denied->setObjectName(QStringLiteral("reportsNoPermission"));
    denied->setAlignment(Qt::AlignCenter);
    stack_->addWidget(denied);
    col->addWidget(stack_, 1);

    refreshButton_ = new QPushButton(reportText("reportsRefresh"));
    refreshButton_->setObjectName(QStringLiteral("reportsRefresh"));
    connect(refreshButton_, &QPushButton::clicked, this, [this] { load(true); });
    auto* scaffold = new DesktopScaffold(reportText("reportsTitle"), body, {refreshButton_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);

    // Connected once the widgets that rebuild touches exist. The direct call below fills the page
    // before the first signal arrives.
    connect(&vm_, &ReportViewModel::changed, this, [this] { rebuild(); });
    connect(&vm_, &ReportViewModel::shopSwitched, this, [this] { reads_.switched(); });
    rebuild();
}

void ReportsDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The first show leads to a read, a later one only when the shop was switched while the page
    // was hidden.
    reads_.shown();
}

QString ReportsDesktopView::periodLabel() const { return reportPeriodLabel(period_.day, period_.range); }

// Starts the fetch for period_ without waiting for its result, which arrives through the changed
// signal. Without the permission nothing is fetched, and rebuild puts up the page that says so.
void ReportsDesktopView::load(bool force) {
    if (canViewSales_ && !canViewSales_()) {
        rebuild();
        return;
    }
    // Noon stays on the same date when the time is shifted by a few hours, where midnight could
    // slip to the day before.
    const QDateTime day(period_.day, QTime(12, 0));
    // Both ends are passed as the start of their day, so the last day is named by its midnight and
    // not by its final moment.
    if (period_.range)
        detach(vm_.fetchReportsByRange(QDateTime(period_.first(), QTime(0, 0)), QDateTime(period_.last(), QTime(0, 0)),
                                       force),
               QStringLiteral("ReportsDesktopView"));
    else
        detach(vm_.fetchReportsByDate(day, force), QStringLiteral("ReportsDesktopView"));
    // Shows the new period label at once, and the busy state if the fetch has already set it,
    // without waiting for the changed signal.
    rebuild();
}

void ReportsDesktopView::chooseDay(const QDate& day) {
    // The period has to change before load, which reads it for the fetch and for the label.
    period_.chooseDay(day);
    load(false);
}

void ReportsDesktopView::chooseRange(const QDate& start, const QDate& end) {
    // Puts the two dates in order, so load passes the earlier one first whichever way they came.
    period_.chooseRange(start, end);
    load(false);
}

// Makes a range of the whole month, so that reportPeriodLabel recognises it and shows the month's
// name. For February 2024 it runs from the 1st to the 29th.
void ReportsDesktopView::chooseMonth(int year, int month) {
    const QDate first(year, month, 1);
    chooseRange(first, QDate(year, month, first.daysInMonth()));
}

// Covers January 1 to December 31, the one range that reportPeriodLabel shortens to the bare year.
void ReportsDesktopView::chooseYear(int year) { chooseRange(QDate(year, 1, 1), QDate(year, 12, 31)); }

// Fills the router box again from the view model's names. Clearing it loses the selection, so the
// last lines restore it from the view model's filter.
void ReportsDesktopView::rebuildRouters() {
    using namespace reports_view_detail;
    const auto& names = vm_.routerNames();
    routerChoice_->clear();
    // The text for the case with names has to bring its own opening bracket, since just the number
    // and the closing one are added: three names end it with "3)".
    routerChoice_->addItem(names.isEmpty()
                               ? reportText("reportsAllRouters")
                               : reportText("reportsAllRoutersOpen") + QString::number(names.size()) + QLatin1Char(')'),
                           QString());
    QList<std::pair<QString, QString>> byName;
    // The names are keyed by router id, so the pairs are turned round to sort by name. Routers
    // with equal names fall back to the id, which keeps their order the same between rebuilds.
    for (auto it = names.cbegin(); it != names.cend(); ++it) byName.append({it.value(), it.key()});
    std::sort(byName.begin(), byName.end());
    // A long name is cut with an ellipsis (between syllables) to the choice's width; its tooltip holds it whole.
    QStyleOptionComboBox opt;
    opt.initFrom(routerChoice_);
    // Asks the style for the text area, which leaves out the arrow and the frame, and takes off a
    // little spacing.
    const int room = routerChoice_->style()
                         ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, routerChoice_)
                         .width() -
                     DesktopTheme::spaceS;
    const QFontMetricsF metrics(routerChoice_->font());
    for (const auto& [name, id] : byName) {
        const QString shown = elideAtGrapheme(name, room, metrics);
        // The id goes in as the item's data, because a cut name may no longer tell two routers
        // apart.
        routerChoice_->addItem(shown, id);
        if (shown != name) routerChoice_->setItemData(routerChoice_->count() - 1, name, Qt::ToolTipRole);
    }
    // Without a filter the first item is selected. A filtered router that is not in the list gives
    // -1, which is raised to 0 below and so selects the first item too.
    const int at = vm_.filterRouter() ? routerChoice_->findData(*vm_.filterRouter()) : 0;
    routerChoice_->setCurrentIndex(std::max(at, 0));
}

// Brings the whole page in line with the view model and period_. It runs from the constructor,
// from load and on each changed signal, so it must give the right page from any earlier state.
void ReportsDesktopView::rebuild() {
    using namespace reports_view_detail;
    // A view made without the callback counts as allowed, the same rule as in load.
    const bool allowed = !canViewSales_ || canViewSales_();
    const bool loading = vm_.loading();
    periodButton_->setText(periodLabel() + QStringLiteral("  ▾"));
    // The period, router and refresh controls are locked during a load, which keeps the user from
    // starting a second fetch with them.
    periodButton_->setEnabled(!loading && allowed);
    routerChoice_->setEnabled(!loading && allowed);
    refreshButton_->setEnabled(!loading && allowed);
    busy_->setVisible(loading);
    rebuildRouters();
    const qint64 discount = vm_.totalResellerDiscount();
    // The amount below is the grand total either way. Without a discount it is captioned as net
    // sales.
    headlineCaption_->setText(discount < 1 ? reportText("reportsNetSales") : reportText("reportsGrandTotal"));
    headline_->setText(money(vm_.grandTotal()));
    // A missing permission goes before an error. Both early returns skip building the content, so
    // the former content stays in its hidden page until a later rebuild replaces it.
    if (!allowed) {
        stack_->setCurrentIndex(2);
        return;
    }
    if (vm_.error()) {
        errorText_->setText(*vm_.error());
        stack_->setCurrentIndex(0);
        return;
    }
    stack_->setCurrentIndex(1);
    // The complete page is exchanged, so nothing kept inside its widgets lasts beyond a rebuild.
    replaceContent(contentLayout_, buildContent());
}

// Returns a page without a parent, which the layout given to replaceContent takes over. It reads
// the figures the view model holds at this moment and starts no fetch.
QWidget* ReportsDesktopView::buildContent() {
    using namespace reports_view_detail;
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceS, DesktopTheme::spaceNone,
                            DesktopTheme::spaceNone);
    auto* strip = new QHBoxLayout;
    const qint64 discount = vm_.totalResellerDiscount();
    strip->addWidget(tile(QStringLiteral("reportsTileNet"), reportText("reportsNetSales"), money(vm_.netSales())));
    strip->addWidget(
        tile(QStringLiteral("reportsTileSold"), reportText("reportsSold"), QString::number(vm_.totalSold())));
    strip->addWidget(
        tile(QStringLiteral("reportsTileCreated"), reportText("reportsCreated"), QString::number(vm_.totalCreated())));
    // The sum is positive, so the minus sign is added by hand. The tile, the panel below and the
    // headline's caption depend on the same sum and so agree on whether there is a discount.
    if (discount > 0)
        strip->addWidget(tile(QStringLiteral("reportsTileDiscounts"), reportText("reportsResellerDiscounts"),
                              QStringLiteral("-") + money(static_cast<double>(discount))));
    col->addLayout(strip);

    if (discount > 0) {
        auto* panel = new QFrame;
        panel->setObjectName(QStringLiteral("reportsResellerPanel"));
        panel->setFrameShape(QFrame::StyledPanel);
        auto* p = new QVBoxLayout(panel);
        auto* head = new QHBoxLayout;
        head->addWidget(plainLabel(reportText("reportsResellerDiscounts")));
        head->addStretch(1);
        auto* sums = plainLabel(formatMoney(vm_.netSales()) + QStringLiteral(" Ks  −  ") + formatMoney(discount) +
                                QStringLiteral(" Ks"));
        sums->setObjectName(QStringLiteral("reportsResellerSums"));
        head->addWidget(sums);
        const auto batches = vm_.discountedBatches();
        // The button is added just when there are batches to list, so it does not open an empty
        // table.
        if (!batches.isEmpty()) {
            // The count stands between two texts, so a translation can have words on either side
            // of it.
            auto* view = new QPushButton(reportText("reportsViewBatchesBefore") + QString::number(batches.size()) +
                                         reportText("reportsViewBatchesAfter"));
            view->setObjectName(QStringLiteral("reportsViewBatches"));
            connect(view, &QPushButton::clicked, this, [this] { openResellerBatches(); });
            head->addWidget(view);
        }
        p->addLayout(head);
        auto* caption = plainLabel(reportText("reportsNetLessDiscount"));
        DesktopTheme::setTextColour(caption, DesktopTheme::secondaryText);
        p->addWidget(caption);
        auto* chips = new QHBoxLayout;
        int i = 0;
        for (const auto& [name, total] : vm_.resellerDiscounts()) {
            auto* chip = plainLabel(name + QStringLiteral("  −") + formatMoney(total) + QStringLiteral(" Ks"));
            // Numbered from 0 in the order of the list, so the names stay distinct even if two
            // chips carry the same reseller name.
            chip->setObjectName(QStringLiteral("reportsResellerChip_%1").arg(i++));
            DesktopTheme::apply(chip, DesktopTheme::Role::outlineChip);
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        p->addLayout(chips);
        col->addWidget(panel);
    }

    const auto stats = vm_.userStats();
    auto* heading = plainLabel(reportText("reportsTopSellers") + QStringLiteral(" (") + QString::number(stats.size()) +
                               QLatin1Char(')'));
    heading->setObjectName(QStringLiteral("reportsTopSellers"));
    col->addWidget(heading);

    // A seller with the place held in the order of userStats. Since the place is stored with the
    // row, it stays with the seller when the table shows another order.
    struct Ranked {
        UserSalesStat stat;
        int place = 0;
    };
    std::vector<Ranked> rows;
    for (int i = 0; i < stats.size(); ++i) rows.push_back({stats[i], i + 1});
    auto* table = new DesktopTable<Ranked>;
    table->setObjectName(QStringLiteral("reportsSellers"));
    DesktopTableConfig<Ranked> cfg;
    cfg.rows = rows;
    // The share of created vouchers that were sold, kept between 0 and 1. Nothing created gives 0
    // instead of a division by zero, and 12 sold of 10 created gives 1.
    const auto ratio = [](const UserSalesStat& s) {
        return s.created < 1 ? 0.0 : std::clamp(double(s.sold) / double(s.created), 0.0, 1.0);
    };
    // Many columns give a plain value beside the text shown: a number for counts and sums, a
    // lower-cased name for names. Compared this way, 9 comes before 10 and capital letters do not
    // matter.
    cfg.columns = {
        {QStringLiteral("#"), 56, 1, Breakpoint::compact, [](const Ranked& r) { return QVariant(r.place); },
         [](const Ranked& r) { return QString::number(r.place); }},
        {reportText("reportsSeller"), std::nullopt, 4, Breakpoint::compact,
         [](const Ranked& r) { return QVariant(r.stat.displayName().toLower()); },
         [](const Ranked& r) { return sellerText(r.stat.email); }},
        {reportText("reportsCreated"),
         110,
         1,
         Breakpoint::medium,
         [](const Ranked& r) { return QVariant(r.stat.created); },
         [](const Ranked& r) { return QString::number(r.stat.created); },
         {},
         {},
         true},
        {reportText("reportsSold"),
         110,
         1,
         Breakpoint::compact,
         [](const Ranked& r) { return QVariant(r.stat.sold); },
         [](const Ranked& r) { return QString::number(r.stat.sold); },
         {},
         {},
         true},
        {reportText("reportsSoldOfCreated"), std::nullopt, 3, Breakpoint::expanded,
         [ratio](const Ranked& r) { return QVariant(ratio(r.stat)); },
         [ratio](const Ranked& r) {
             // Draws ten blocks: 3 of 4 is 0.75, times ten 7.5, rounded to 8 filled and 2 light
             // ones, followed by "3/4". The limits in ratio keep filled between 0 and 10, so the
             // second count cannot be negative. The numbers behind the bar are not limited.
             const int filled = static_cast<int>(std::lround(ratio(r.stat) * 10));
             return QString(filled, QChar(0x2588)) + QString(10 - filled, QChar(0x2591)) + QLatin1Char(' ') +
                    QString::number(r.stat.sold) + QLatin1Char('/') + QString::number(r.stat.created);
         }},
        {reportText("reportsRevenue"),
         150,
         1,
         Breakpoint::compact,
         [](const Ranked& r) { return QVariant(r.stat.revenue); },
         {},
         [](const Ranked& r) {
             return TableCell{money(r.stat.revenue), {}, {}, {}, true};
         },
         {},
         true},
    };
    // Passes the stored email and not the text shown, since the dialog looks up the plans by it.
    cfg.onActivate = [this](const Ranked& r) { openSellerDetail(r.stat.email); };
    cfg.empty = [] {
        auto* l = plainLabel(reportText("reportsNoSales"));
        l->setAlignment(Qt::AlignCenter);
        return static_cast<QWidget*>(l);
    };
    table->build(cfg);
    col->addWidget(table, 1);
    return page;
}

// Opens a dialog on one seller's plans and returns it without waiting for it to close. The plans
// and the total are taken at opening and stay as they are during later fetches. The point labels
// are asked from the view model whenever the table is built.
QWidget* ReportsDesktopView::openSellerDetail(const QString& email) {
    using namespace reports_view_detail;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("reportsSellerDetail"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* col = new QVBoxLayout(dialog);
    auto* title = plainLabel(sellerText(email));
    title->setObjectName(QStringLiteral("reportsSellerTitle"));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(title);
    col->addWidget(plainLabel(reportText("reportsDetailSales")));
    const QList<PlanSummary> plans = vm_.getUserDetails(email);
    // Taken once, so the rows, the toggle marks and the click handler split the points the same
    // way for as long as the dialog is open.
    const bool byRouter = vm_.pointsByRouter();
    // The total comes from the seller's entry in the statistics and stays 0 when there is none for
    // this email.
    double revenue = 0;
    for (const auto& p : vm_.userStats())
        if (p.email == email) revenue = p.revenue;
    if (plans.isEmpty()) {
        auto* none = plainLabel(reportText("reportsNoPlans"));
        none->setObjectName(QStringLiteral("reportsNoPlans"));
        none->setMinimumSize(640, 420);
        none->setAlignment(Qt::AlignCenter);
        col->addWidget(none);
    } else {
        auto* table = new DesktopTable<PlanPointRow>;
        table->setObjectName(QStringLiteral("reportsSellerPlans"));
        table->setMinimumSize(640, 420);
        // Holds the names of the unfolded plans. It is shared by the table's callbacks and lies
        // outside the table, so it survives each new build.
        auto opened = std::make_shared<QSet<QString>>();
        QPointer<ReportsDesktopView> self(this);
        // The function is shared because the click handler it installs has to call it again. It
        // thereby holds a pointer to itself, and the two would never be freed if the destroyed
        // handler further down did not empty it.
        auto build = std::make_shared<std::function<void()>>();
        *build = [table, plans, byRouter, opened, self, build] {
            if (!self) return;
            DesktopTableConfig<PlanPointRow> cfg;
            // Just the plans go in here; their points come from childrenOf.
            for (const auto& p : plans) cfg.rows.push_back({p, std::nullopt});
            cfg.childrenOf = [opened, byRouter](const PlanPointRow& r) {
                std::vector<PlanPointRow> kids;
                // A point has nothing below it and a folded plan keeps its points back, so the
                // table is at most two levels deep.
                if (r.point || !opened->contains(r.plan.planName)) return kids;
                for (const auto& pt : r.plan.pointSales(byRouter)) kids.push_back({r.plan, pt});
                return kids;
            };
            // The keys come from the plan and the point and not from the position, so a row keeps
            // its key when plans above it unfold.
            cfg.keyOf = [](const PlanPointRow& r) {
                return r.point ? planPointRowKey(r.plan.planName, *r.point) : planPointsToggleKey(r.plan.planName);
            };
            const auto bar = [](qint64 created, qint64 used, qint64 carried) {
                // Nothing created and nothing used gives a dash, even with a carried count.
                // Otherwise created 0 and used 3 give "3 used", and 10, 3 and 2 carried give "3/10
                // · 2 earlier".
                if (created < 1 && used < 1) return QStringLiteral("—");
                return PlanBar{created, used, carried}.label();
            };
            // A plain pointer will do for the cells: their table belongs to a dialog that is a
            // child of this view.
            ReportsDesktopView* view = self.data();
            cfg.columns = {
                planPointsToggleColumn([byRouter](const PlanSummary& p) { return !p.pointSales(byRouter).isEmpty(); },
                                       [opened](const QString& plan) { return opened->contains(plan); }),
                {reportText("reportsPlan"), std::nullopt, 3, Breakpoint::compact,
                 [](const PlanPointRow& r) { return QVariant(r.plan.displayName.toLower()); },
                 [view](const PlanPointRow& r) {
                     if (!r.point) return r.plan.displayName;
                     const QString label = pointSaleLabel(
                         {reportText("reportsRented"), reportText("reportsPointNotRecorded")}, *r.point,
                         [view](const PointSale& q) { return view->vm_.reportPointLabel(q); });
                     // The leading spaces set a point apart from its plan, and its count follows
                     // the label.
                     return QStringLiteral("    ") + label + QStringLiteral(" — ") + QString::number(r.point->count);
                 }},
                {reportText("reportsPaper"),
                 std::nullopt,
                 2,
                 Breakpoint::compact,
                 {},
                 [bar](const PlanPointRow& r) {
                     return r.point ? QString() : bar(r.plan.printedCreated, r.plan.printedUsed, r.plan.printedCarried);
                 },
                 {},
                 {},
                 true},
                {QStringLiteral("Virtual"),
                 std::nullopt,
                 2,
                 Breakpoint::compact,
                 {},
                 [bar](const PlanPointRow& r) {
                     return r.point ? QString() : bar(r.plan.virtualCreated, r.plan.virtualUsed, r.plan.virtualCarried);
                 },
                 {},
                 {},
                 true},
                {reportText("reportsRevenue"),
                 150,
                 1,
                 Breakpoint::compact,
                 [](const PlanPointRow& r) { return QVariant(r.plan.revenue()); },
                 [](const PlanPointRow& r) {
                     // A point without an amount leaves the cell empty, while a plan shows its sum
                     // even when that is 0.
                     if (r.point) return r.point->amount < 1 ? QString() : money(double(r.point->amount));
                     return money(double(r.plan.revenue()));
                 },
                 {},
                 {},
                 true},
            };
            cfg.onActivate = [opened, byRouter, self, build](const PlanPointRow& r) {
                // Points, and plans without points, have nothing to unfold, so a click on them
                // does nothing.
                if (r.point || r.plan.pointSales(byRouter).isEmpty() || !self) return;
                // Toggled after this call returns: building the table again drops this very call.
                const QString plan = r.plan.planName;
                // The name is copied because the row may be gone when the timer fires. The view as
                // context cancels the call if the view is deleted first, and an empty build
                // function means that the dialog was destroyed meanwhile.
                QTimer::singleShot(0, self.data(), [opened, self, build, plan] {
                    if (!self || !*build) return;
                    // remove is true when the plan was unfolded, so this one call both tests and
                    // folds it.
                    if (opened->remove(plan)) {
                        (*build)();
                        return;
                    }
                    opened->insert(plan);
                    (*build)();
                    // The points are already on screen with the labels known so far; the table is
                    // built once more when the port names are loaded. The pointers are passed as
                    // parameters, which the coroutine keeps in its own frame. Captures would be
                    // lost with the temporary lambda at the first suspension.
                    detach(
                        [](QPointer<ReportsDesktopView> v,
                           std::shared_ptr<std::function<void()>> rebuildTable) -> QCoro::Task<> {
                            if (!v) co_return;
                            co_await v->vm_.loadPortNames();
                            // Checked again because the view or the dialog may have gone during
                            // the wait.
                            if (v && *rebuildTable) (*rebuildTable)();
                        }(self, build),
                        QStringLiteral("ReportsDesktopView"));
                });
            };
            table->build(cfg);
        };
        (*build)();
        // Emptying the function ends its hold on itself and tells a pending timer or name load
        // that there is no table left to build.
        connect(dialog, &QObject::destroyed, dialog, [build] { *build = nullptr; });
        col->addWidget(table, 1);
    }
    auto* buttons = new QHBoxLayout;
    auto* total = plainLabel(reportText("reportsTotal") + QStringLiteral("  ") + money(revenue));
    total->setObjectName(QStringLiteral("reportsSellerTotal"));
    buttons->addWidget(total);
    buttons->addStretch(1);
    auto* close = new QPushButton(reportText("reportsClose"));
    // Accepting closes the dialog, and WA_DeleteOnClose then frees it, which in turn runs the
    // destroyed handler.
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(close);
    col->addLayout(buttons);
    dialog->open();
    return dialog;
}

// Lists the batches behind the discount sum in a dialog that frees itself when closed. The rows
// are copied at opening, so a later fetch does not change them.
QWidget* ReportsDesktopView::openResellerBatches() {
    using namespace reports_view_detail;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("reportsResellerBatches"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(reportText("reportsResellerBatches"));
    auto* col = new QVBoxLayout(dialog);
    col->addWidget(plainLabel(reportText("reportsResellerBatches")));
    auto* table = new DesktopTable<SalesBatch>;
    table->setObjectName(QStringLiteral("reportsResellerBatchTable"));
    table->setMinimumSize(640, 420);
    DesktopTableConfig<SalesBatch> cfg;
    const auto list = vm_.discountedBatches();
    cfg.rows = std::vector<SalesBatch>(list.begin(), list.end());
    // A batch without a time counts as 0, the start of 1970, and so compares as older than the
    // dated batches of later years.
    const auto ms = [](const SalesBatch& b) { return b.createdAt ? b.createdAt->toMSecsSinceEpoch() : qint64(0); };
    cfg.columns = {
        {reportText("reportsReseller"), std::nullopt, 3, Breakpoint::compact,
         [](const SalesBatch& b) { return QVariant(b.resellerName.toLower()); },
         [](const SalesBatch& b) { return b.resellerName; }},
        {reportText("reportsPlan"), std::nullopt, 3, Breakpoint::compact,
         [](const SalesBatch& b) { return QVariant(b.displayName().toLower()); },
         [](const SalesBatch& b) { return b.displayName(); }},
        {reportText("reportsCount"),
         90,
         1,
         Breakpoint::compact,
         [](const SalesBatch& b) { return QVariant(b.count); },
         [](const SalesBatch& b) { return QString::number(b.count); },
         {},
         {},
         true},
        {reportText("reportsCreatedAt"), 150, 1, Breakpoint::compact,
         [ms](const SalesBatch& b) { return QVariant(ms(b)); },
         [](const SalesBatch& b) {
             // The C locale keeps the month names English in any app language. A batch without a
             // time gets a text instead of the 1970 date.
             return b.createdAt ? QLocale::c().toString(*b.createdAt, QStringLiteral("MMM dd, HH:mm"))
                                : reportText("reportsUnknownTime");
         }},
        {reportText("reportsDiscount"),
         140,
         1,
         Breakpoint::compact,
         [](const SalesBatch& b) { return QVariant(b.discountAmount); },
         [](const SalesBatch& b) { return QStringLiteral("-") + money(double(b.discountAmount)); },
         {},
         {},
         true},
    };
    table->build(cfg);
    col->addWidget(table, 1);
    auto* close = new QPushButton(reportText("reportsClose"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    col->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
    return dialog;
}

namespace reports_view_detail {
namespace {

// Runs from the start of 2020 to January 1 of next year: on a day in 2025 the last date offered is
// 2026-01-01.
DateLimits pickerLimits() { return {QDate(2020, 1, 1), QDate(QDate::currentDate().year() + 1, 1, 1)}; }

} // namespace
} // namespace reports_view_detail

void ReportsDesktopView::pickDay() {
    // Cancelling gives no day and leaves the period and its figures alone. A chosen day also ends
    // a range set before.
    if (const auto day = askDay(this, QString(), reports_view_detail::pickerLimits(), period_.day)) chooseDay(*day);
}

void ReportsDesktopView::pickRange() {
    // With a single day chosen, first and last are the same, so both fields start on it. Dates
    // entered in reverse are put in order by chooseRange.
    if (const auto range =
            askRange(this, QString(), reports_view_detail::pickerLimits(), period_.first(), period_.last(), QString()))
        chooseRange(range->first, range->second);
}

// Runs a dialog with twelve month buttons and two arrows that change the year. Its handlers refer
// to the local variables here, which works because exec returns before they go out of scope.
void ReportsDesktopView::pickMonth() {
    using namespace reports_view_detail;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("reportsMonthDialog"));
    int year = period_.first().year();
    // No month has the number 0, so it stands for nothing chosen.
    int chosen = 0;
    auto* col = new QVBoxLayout(&dialog);
    auto* head = new QHBoxLayout;
    auto* prev = new QToolButton;
    prev->setArrowType(Qt::LeftArrow);
    auto* yearLabel = plainLabel(QString::number(year));
    auto* next = new QToolButton;
    next->setArrowType(Qt::RightArrow);
    head->addWidget(prev);
    head->addWidget(yearLabel, 1, Qt::AlignCenter);
    head->addWidget(next);
    col->addLayout(head);
    auto* grid = new QGridLayout;
    QList<QPushButton*> months;
    for (int m = 1; m <= 12; ++m) {
        auto* b = new QPushButton;
        months << b;
        // Four months to a row: June is 6, so its index 5 gives row 1 and column 1, both counted
        // from 0.
        grid->addWidget(b, (m - 1) / 4, (m - 1) % 4);
        // The month is captured by value, as the loop variable changes and is gone by the time of
        // the click.
        connect(b, &QPushButton::clicked, &dialog, [&dialog, &chosen, m] {
            chosen = m;
            dialog.accept();
        });
    }
    // Writes the year and the twelve month names. The buttons are made without text, so the call
    // after the arrows are connected is what first labels them.
    const auto relabel = [&] {
        yearLabel->setText(QString::number(year));
        for (int m = 1; m <= 12; ++m)
            months[m - 1]->setText(QLocale::c().toString(QDate(year, m, 1), QStringLiteral("MMM")));
    };
    connect(prev, &QToolButton::clicked, &dialog, [&] {
        --year;
        relabel();
    });
    connect(next, &QToolButton::clicked, &dialog, [&] {
        ++year;
        relabel();
    });
    relabel();
    col->addLayout(grid);
    auto* cancel = new QPushButton(reportText("reportsCancel"));
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    col->addWidget(cancel, 0, Qt::AlignRight);
    // The year is read after the dialog has closed, so it includes the arrow clicks. Cancelling
    // drops them, as period_ was not touched.
    if (dialog.exec() == QDialog::Accepted && chosen > 0) chooseMonth(year, chosen);
}

// Runs a dialog with a list of years, in which one click both chooses and closes. It starts on the
// year in which the present period begins.
void ReportsDesktopView::pickYear() {
    using namespace reports_view_detail;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("reportsYearDialog"));
    dialog.setWindowTitle(reportText("reportsSelectYear"));
    auto* col = new QVBoxLayout(&dialog);
    col->addWidget(plainLabel(reportText("reportsSelectYear")));
    // A year picked closes the dialog with it.
    auto* years = new QListWidget;
    years->setObjectName(QStringLiteral("reportsYears"));
    const int start = period_.first().year();
    // Goes on to next year, counted from today: in 2025 the list runs from 2020 to 2026, seven
    // entries.
    for (int y = 2020; y <= QDate::currentDate().year() + 1; ++y) {
        auto* item = new QListWidgetItem(QString::number(y), years);
        item->setData(Qt::UserRole, y);
        if (y == start) years->setCurrentItem(item);
    }
    // A period that begins outside the listed years leaves no current item, and then there is
    // nothing to scroll to.
    if (years->currentItem()) years->scrollToItem(years->currentItem(), QAbstractItemView::PositionAtCenter);
    int chosen = 0;
    // Reacts to a click and not to a change of the current item, so marking the starting year or
    // moving with the arrow keys does not close the dialog.
    connect(years, &QListWidget::itemClicked, &dialog, [&dialog, &chosen](QListWidgetItem* item) {
        chosen = item->data(Qt::UserRole).toInt();
        dialog.accept();
    });
    col->addWidget(years);
    auto* cancel = new QPushButton(reportText("reportsCancel"));
    cancel->setObjectName(QStringLiteral("reportsYearCancel"));
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    col->addWidget(cancel, 0, Qt::AlignRight);
    if (dialog.exec() == QDialog::Accepted && chosen > 0) chooseYear(chosen);
}

} // namespace qm
