#include "features/report/view_desktop/sales_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/utils/money_format.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/report/view_desktop/plan_point_rows.h"
#include "features/report/view_desktop/reports_desktop_view.h"
#include "features/report/viewmodel/sales_view_model.h"
#include "l10n/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

namespace qm {

namespace sales_view_detail {
namespace {

QString salesText(const char* key) { return AppLocalizations::current().text(key); }

PointSaleTexts pointTexts() { return {salesText("salesRented"), salesText("salesPointNotRecorded")}; }

QString money(qint64 amount) { return formatMoney(double(amount)) + QStringLiteral(" Ks"); }

enum Page { busyPage = 0, offPage = 1, errorPage = 2, contentPage = 3 };

} // namespace
} // namespace sales_view_detail

std::pair<QDate, QDate> salesPickerLimits(const QDate& today) {
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
    return {first, QDate(today.year(), today.month(), today.daysInMonth())};
}

QString salesPeriodLabel(const QDate& day, const std::optional<std::pair<QDate, QDate>>& range) {
    const QString pattern = QStringLiteral("MMM dd, yyyy");
    const QLocale c = QLocale::c();
    if (range) return c.toString(range->first, pattern) + QStringLiteral(" - ") + c.toString(range->second, pattern);
    return c.toString(day, pattern);
}

SalesDesktopView::SalesDesktopView(SalesViewModel& viewModel, QWidget* parent) : QWidget(parent), vm_(viewModel) {
    using namespace sales_view_detail;
    setObjectName(QStringLiteral("salesPage"));
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);

    auto* bar = new QHBoxLayout;
    periodButton_ = new QToolButton;
    periodButton_->setObjectName(QStringLiteral("salesPeriod"));
    periodButton_->setToolTip(salesText("salesPeriod"));
    auto* menu = periodMenuOf(periodButton_, QStringLiteral("salesPeriodMenu"));
    menu->addAction(salesText("salesSpecificDate"), this, [this] { pickDay(); });
    menu->addAction(salesText("salesDateRange"), this, [this] { pickRange(); });
    bar->addWidget(periodButton_);
    bar->addStretch(1);
    total_ = plainLabel(QString());
    total_->setObjectName(QStringLiteral("salesTotal"));
    QFont tf = total_->font();
    tf.setBold(true);
    total_->setFont(tf);
    bar->addWidget(total_);
    col->addLayout(bar);

    stack_ = new QStackedWidget;
    stack_->addWidget(loadingPage(QStringLiteral("salesBusy")));

    auto* offBox = new QWidget;
    auto* offCol = new QVBoxLayout(offBox);
    offCol->addStretch(1);
    auto* offIcon = new QLabel;
    offIcon->setObjectName(QStringLiteral("salesTrackingOffIcon"));
    AppIcons::show(offIcon, QStringLiteral("money_off"), 40, DesktopTheme::neutral, QStyle::SP_MessageBoxInformation);
    offCol->addWidget(offIcon, 0, Qt::AlignHCenter);
    auto* offTitle = plainLabel(salesText("salesTrackingOffTitle"));
    offTitle->setObjectName(QStringLiteral("salesTrackingOffTitle"));
    QFont of = offTitle->font();
    of.setBold(true);
    offTitle->setFont(of);
    offCol->addWidget(offTitle, 0, Qt::AlignHCenter);
    // Wrapped at Myanmar word breaks, each line as high as the Myanmar font's.
    auto* offBody = new WrappingLabel(salesText("salesTrackingOffBody"));
    offBody->setTextFormat(Qt::PlainText);
    offBody->setObjectName(QStringLiteral("salesTrackingOffBody"));
    offBody->setWordWrap(true);
    offBody->setFixedWidth(460);
    offBody->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTextColour(offBody, DesktopTheme::neutral);
    offCol->addWidget(offBody, 0, Qt::AlignHCenter);
    offCol->addStretch(1);
    stack_->addWidget(offBox);

    auto* errorBox = new QWidget;
    auto* errorCol = new QVBoxLayout(errorBox);
    errorCol->addStretch(1);
    auto* warnIcon = new QLabel;
    warnIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(40, 40));
    errorCol->addWidget(warnIcon, 0, Qt::AlignHCenter);
    errorText_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    errorText_->setObjectName(QStringLiteral("salesError"));
    errorText_->setMaximumWidth(460);
    errorText_->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTextColour(errorText_, DesktopTheme::warning);
    errorCol->addWidget(errorText_, 0, Qt::AlignHCenter);
    errorCol->addStretch(1);
    stack_->addWidget(errorBox);

    auto* content = new QWidget;
    contentLayout_ = new QVBoxLayout(content);
    contentLayout_->setContentsMargins(DesktopTheme::noMargins);
    stack_->addWidget(content);
    col->addWidget(stack_, 1);

    refreshButton_ = new QToolButton;
    refreshButton_->setObjectName(QStringLiteral("salesRefresh"));
    refreshButton_->setToolTip(salesText("salesRefresh"));
    refreshButton_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(refreshButton_, &QToolButton::clicked, this, [this] { load(true); });
    auto* scaffold = new DesktopScaffold(salesText("salesTitle"), body, {refreshButton_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);

    connect(&vm_, &SalesViewModel::changed, this, [this] { rebuild(); });
    // The period shown is read again from the router selected now (a hidden page once it shows).
    connect(&vm_, &SalesViewModel::routerSwitched, this, [this] { reads_.switched(); });
    rebuild();
}

void SalesDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The view model is shared (the dashboard reads today through it): shown
    // again while it holds another period, the page reads its own.
    const bool again = std::exchange(shownBefore_, true);
    const QString own =
        SalesPeriod::of(QDateTime(period_.first(), QTime(12, 0)), QDateTime(period_.last(), QTime(12, 0))).key();
    if (again && !vm_.askedPeriodKey().isEmpty() && vm_.askedPeriodKey() != own) load(false);
    // A read owed since a switch joins that one.
    reads_.shown();
}

void SalesDesktopView::load(bool force) {
    detach(vm_.fetchSales(QDateTime(period_.first(), QTime(12, 0)), QDateTime(period_.last(), QTime(12, 0)), force),
           QStringLiteral("SalesDesktopView"));
    rebuild();
}

void SalesDesktopView::chooseDay(const QDate& day) {
    period_.chooseDay(day);
    load(false);
}

void SalesDesktopView::chooseRange(const QDate& start, const QDate& end) {
    period_.chooseRange(start, end);
    load(false);
}

void SalesDesktopView::togglePlan(const QString& planName) {
    if (expanded_.remove(planName)) {
        rebuild();
        return;
    }
    expanded_.insert(planName);
    detach(vm_.loadPortNames(), QStringLiteral("SalesDesktopView"));
    rebuild();
}

void SalesDesktopView::rebuild() {
    using namespace sales_view_detail;
    const bool loading = vm_.loading();
    periodButton_->setText(periodLabel() + QStringLiteral("  ▾"));
    periodButton_->setEnabled(!loading);
    refreshButton_->setEnabled(!loading);
    total_->setVisible(vm_.trackingOn());
    total_->setText(salesText("salesTotalLabel") + QStringLiteral(": ") + money(vm_.grandTotal()));
    if (loading) {
        stack_->setCurrentIndex(busyPage);
        return;
    }
    if (!vm_.trackingOn()) {
        stack_->setCurrentIndex(offPage);
        return;
    }
    if (vm_.error()) {
        errorText_->setText(*vm_.error());
        stack_->setCurrentIndex(errorPage);
        return;
    }
    replaceContent(contentLayout_, buildContent());
    stack_->setCurrentIndex(contentPage);
}

QWidget* SalesDesktopView::buildPointPanel() {
    using namespace sales_view_detail;
    QList<PointSale> points;
    for (const PlanSummary& p : vm_.planSummaries()) points += pointSalesOf(p.usages, false, p.unitPrice);
    // Merge the per-plan rows by point, keeping the first-seen order then ranking by count.
    QList<PointSale> merged;
    for (const PointSale& p : points) {
        auto it = std::find_if(merged.begin(), merged.end(), [&](const PointSale& m) { return m.id() == p.id(); });
        if (it == merged.end()) {
            merged.append(p);
        } else {
            it->count += p.count;
            it->amount += p.amount;
        }
    }
    const auto rank = [](const PointSale& p) { return p.rented ? 2 : p.isRecorded() ? 0 : 1; };
    std::stable_sort(merged.begin(), merged.end(), [&](const PointSale& a, const PointSale& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        if (a.count != b.count) return a.count > b.count;
        return a.id() < b.id();
    });
    if (std::none_of(merged.begin(), merged.end(), [](const PointSale& p) { return p.isRecorded(); })) return nullptr;

    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("byPointPanel"));
    box->setFrameShape(QFrame::StyledPanel);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceXs, DesktopTheme::spaceS, DesktopTheme::spaceXs);
    auto* header = new QToolButton;
    header->setObjectName(QStringLiteral("byPointToggle"));
    header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    header->setAutoRaise(true);
    header->setText((pointPanelOpen_ ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + salesText("salesByPoint"));
    header->setToolTip(pointPanelOpen_ ? salesText("salesHidePoints") : salesText("salesShowPoints"));
    QPointer<SalesDesktopView> self(this);
    connect(header, &QToolButton::clicked, this, [self] {
        if (!self) return;
        self->pointPanelOpen_ = !self->pointPanelOpen_;
        if (self->pointPanelOpen_) detach(self->vm_.loadPortNames(), QStringLiteral("SalesDesktopView"));
        QTimer::singleShot(0, self.data(), [self] {
            if (self) self->rebuild();
        });
    });
    col->addWidget(header, 0, Qt::AlignLeft);
    if (!pointPanelOpen_) return box;

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    col->addWidget(divider);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(DesktopTheme::noMargins);
    rows->setSpacing(DesktopTheme::spaceNone);
    for (const PointSale& p : merged) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("byPointRow_") + p.id());
        row->setFixedHeight(30);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(DesktopTheme::noMargins);
        const QString label = pointSaleLabel(pointTexts(), p, [this](const PointSale& q) { return vm_.pointLabel(q); });
        auto* name = plainLabel(label);
        name->setObjectName(QStringLiteral("byPointLabel"));
        if (!p.isRecorded()) DesktopTheme::setTextColour(name, DesktopTheme::secondaryText);
        h->addWidget(name, 1);
        auto* count = plainLabel(QString::number(p.count));
        QFont bf = count->font();
        bf.setBold(true);
        count->setFont(bf);
        count->setFixedWidth(60);
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(count);
        auto* amount = plainLabel(p.amount < 1 ? QString() : money(p.amount));
        amount->setFixedWidth(120);
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(amount);
        rows->addWidget(row);
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(list);
    scroll->setMaximumHeight(160);
    scroll->setMinimumHeight(std::min<int>(160, 30 * static_cast<int>(merged.size())));
    col->addWidget(scroll);
    return box;
}

QWidget* SalesDesktopView::buildContent() {
    using namespace sales_view_detail;
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceS, DesktopTheme::spaceNone,
                            DesktopTheme::spaceNone);
    if (QWidget* panel = buildPointPanel()) col->addWidget(panel);

    const QList<PlanSummary> plans = vm_.planSummaries();
    // The plans table stays across rebuilds (a plan unfolded or folded, the
    // point names read): its sort and its place stay with it.
    auto* table = static_cast<DesktopTable<PlanPointRow>*>(plans_.data());
    int down = 0;
    if (!table) {
        table = new DesktopTable<PlanPointRow>;
        table->setObjectName(QStringLiteral("salesPlans"));
        plans_ = table;
    } else {
        down = table->body()->verticalScrollBar()->value();
        // Out of the page that goes.
        table->setParent(nullptr);
    }
    DesktopTableConfig<PlanPointRow> cfg;
    for (const auto& p : plans) cfg.rows.push_back({p, std::nullopt});
    const QSet<QString> opened = expanded_;
    cfg.childrenOf = [opened](const PlanPointRow& r) {
        std::vector<PlanPointRow> kids;
        if (r.point || !opened.contains(r.plan.planName)) return kids;
        for (const auto& pt : r.plan.pointSales()) kids.push_back({r.plan, pt});
        return kids;
    };
    cfg.keyOf = [](const PlanPointRow& r) {
        return r.point ? planPointRowKey(r.plan.planName, *r.point) : planPointsToggleKey(r.plan.planName);
    };
    SalesDesktopView* view = this;
    const auto numberCell = [](const PlanPointRow& r, qint64 planValue, std::optional<qint64> pointValue,
                               bool grey = false) {
        TableCell c;
        if (r.point) {
            c.text = pointValue ? QString::number(*pointValue) : QString();
            c.strong = true;
        } else {
            c.text = QString::number(planValue);
        }
        if (grey) c.color = DesktopTheme::secondaryText;
        return c;
    };
    cfg.columns = {
        planPointsToggleColumn([](const PlanSummary& p) { return !p.pointSales().isEmpty(); },
                               [opened](const QString& plan) { return opened.contains(plan); }),
        {salesText("salesColPlan"),
         std::nullopt,
         3,
         Breakpoint::compact,
         [](const PlanPointRow& r) { return QVariant(r.plan.displayName.toLower()); },
         {},
         [view](const PlanPointRow& r) {
             TableCell c;
             if (!r.point) {
                 c.text = r.plan.displayName;
                 return c;
             }
             c.text =
                 pointSaleLabel(pointTexts(), *r.point, [view](const PointSale& q) { return view->vm_.pointLabel(q); });
             if (!r.point->isRecorded()) c.color = DesktopTheme::secondaryText;
             return c;
         },
         {},
         false,
         // A point's label lies over the plan, unit price and created columns.
         [](const PlanPointRow& r) { return r.point ? 3 : 1; }},
        {salesText("salesColUnitPrice"),
         std::nullopt,
         2,
         Breakpoint::compact,
         [](const PlanPointRow& r) { return QVariant(r.plan.unitPrice); },
         [](const PlanPointRow& r) {
             if (r.point) return QString();
             return r.plan.unitPrice < 1 ? salesText("salesNoPrice") : money(r.plan.unitPrice);
         },
         {},
         {},
         true},
        {salesText("salesColCreated"),
         std::nullopt,
         2,
         Breakpoint::compact,
         [](const PlanPointRow& r) { return QVariant(r.plan.created()); },
         {},
         [numberCell](const PlanPointRow& r) { return numberCell(r, r.plan.created(), std::nullopt); },
         {},
         true},
        {salesText("salesColUsed"),
         std::nullopt,
         2,
         Breakpoint::compact,
         [](const PlanPointRow& r) { return QVariant(r.plan.used()); },
         {},
         [numberCell](const PlanPointRow& r) {
             return numberCell(r, r.plan.used(), r.point ? std::optional<qint64>(r.point->count) : std::nullopt);
         },
         {},
         true},
        {salesText("salesColCarried"),
         std::nullopt,
         2,
         Breakpoint::compact,
         [](const PlanPointRow& r) { return QVariant(r.plan.carried()); },
         {},
         [numberCell](const PlanPointRow& r) {
             TableCell c = numberCell(r, r.plan.carried(), std::nullopt, true);
             if (!r.point) c.tooltip = salesText("salesCarriedTip");
             return c;
         },
         {},
         true},
        {salesText("salesColRevenue"),
         std::nullopt,
         2,
         Breakpoint::compact,
         [](const PlanPointRow& r) { return QVariant(r.plan.revenue()); },
         {},
         [](const PlanPointRow& r) {
             TableCell c;
             if (r.point) {
                 c.text = r.point->amount < 1 ? QString() : money(r.point->amount);
             } else {
                 c.text = money(r.plan.revenue());
                 c.strong = true;
                 c.tooltip = salesText("salesRevenueTip");
             }
             return c;
         },
         {},
         true},
    };
    QPointer<SalesDesktopView> self(this);
    cfg.onActivate = [self](const PlanPointRow& r) {
        if (!self || r.point || r.plan.pointSales().isEmpty()) return;
        const QString name = r.plan.planName;
        QTimer::singleShot(0, self.data(), [self, name] {
            if (self) self->togglePlan(name);
        });
    };
    cfg.empty = [] {
        auto* l = plainLabel(salesText("salesEmpty"));
        l->setObjectName(QStringLiteral("salesEmpty"));
        l->setAlignment(Qt::AlignCenter);
        DesktopTheme::setTextColour(l, DesktopTheme::secondaryText);
        return static_cast<QWidget*>(l);
    };
    cfg.rowHeight = 44;
    table->build(cfg);
    col->addWidget(table, 1);
    table->show();
    keepScrollPlace(table->body(), down);
    return page;
}

void SalesDesktopView::pickDay() {
    if (const auto day =
            askDay(this, QStringLiteral("salesDayPicker"), salesPickerLimits(QDate::currentDate()), period_.day))
        chooseDay(*day);
}

void SalesDesktopView::pickRange() {
    const auto limits = salesPickerLimits(QDate::currentDate());
    if (const auto range = askRange(
            this, QStringLiteral("salesRangePicker"), limits, period_.range ? period_.range->first : limits.first,
            period_.range ? period_.range->second : QDate::currentDate(), QStringLiteral("MMM dd, yyyy")))
        chooseRange(range->first, range->second);
}

} // namespace qm
