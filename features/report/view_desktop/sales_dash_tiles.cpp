#include "features/report/view_desktop/sales_dash_tiles.h"

#include "core/services/sales/sales_figures.h"
#include "features/report/viewmodel/sales_view_model.h"

#include <algorithm>

namespace qm {

namespace sales_dash_tiles_detail {
namespace {
constexpr int kMaxBars = 8;
constexpr int kUsageRows = 20;
} // namespace
} // namespace sales_dash_tiles_detail

using namespace sales_dash_tiles_detail;

SalesTiles::SalesTiles(SalesViewModel* sales) : sales_(sales) {}

void SalesTiles::follow(QObject* context, std::function<void()> changed) {
    if (sales_) QObject::connect(sales_.data(), &SalesViewModel::changed, context, std::move(changed));
}

bool SalesTiles::shown(const DashTileView& view) const { return sales_ && view.shows(sales_->rowsRouterId()); }

QList<DashStatTile::Spec> SalesTiles::tiles(const DashTileView& view) const {
    const bool on = view.saleTracking;
    DashStatTile::Spec sales{QStringLiteral("payments"),
                             dash_tiles::text("dashTodaysSales"),
                             dash_tiles::kNoFigure,
                             dash_tiles::text("dashYourSalesOnly"),
                             on ? DashTone::good : DashTone::muted,
                             false};
    if (!on) {
        sales.subtitle = dash_tiles::text("dashTrackingOff");
    } else if (shown(view) && view.loaded) {
        sales.value = dashMoney(sales_->grandTotal());
        sales.subtitle = dash_tiles::format("dashUsedToday", {QString::number(vouchersUsedIn(sales_->usages()))});
    }
    if (sales_) sales.busy = sales_->loading();
    if (on && sales_) dash_tiles::markFailed(sales, sales_->error());
    return {sales};
}

QList<DashPanel*> SalesTiles::panels(const DashTileView& view) const {
    const bool on = view.saleTracking;
    const bool loaded = view.loaded;
    const bool connected = view.connected;

    // Today's revenue by plan.
    DashPanel* revenue = dash_tiles::panel("dashRevenuePanel", "dashRevenueTitle");
    {
        QList<PlanSummary> rows;
        if (shown(view))
            for (const PlanSummary& p : sales_->planSummaries())
                if (p.revenue() > 0) rows << p;
        QWidget* body = nullptr;
        if (!on)
            body = dash_tiles::empty("dashTrackingOff");
        else if (!connected)
            body = dash_tiles::empty("dashNoRouter");
        else if (sales_ && sales_->loading())
            body = dash_tiles::spinner();
        else if (sales_ && sales_->error())
            body = dash_tiles::errorState(*sales_->error());
        else if (!loaded && rows.isEmpty())
            body = dash_tiles::empty("dashLoadHint", QStringLiteral("download"));
        else if (!rows.isEmpty()) {
            QList<DashBar> bars;
            for (const PlanSummary& p : rows)
                bars << DashBar{p.displayName, p.revenue(), dashMoney(p.revenue()), DashTone::good};
            body = new DashBarChart(bars, 116, kMaxBars);
        } else
            body = dash_tiles::empty("dashNoVouchersToday");
        revenue->setBody(body);
        if (loaded && on && shown(view)) {
            QString sub = dashMoney(sales_->grandTotal());
            if (rows.size() > kMaxBars)
                sub += QStringLiteral(" \u00B7 ") + dash_tiles::showing(kMaxBars, int(rows.size()));
            revenue->setSubtitle(sub);
        }
    }

    // The newest voucher uses.
    DashPanel* usage = dash_tiles::panel("dashUsagePanel", "dashUsageTitle");
    {
        QList<VoucherUsageRecord> records = shown(view) ? sales_->usages() : QList<VoucherUsageRecord>{};
        std::stable_sort(records.begin(), records.end(), [](const VoucherUsageRecord& a, const VoucherUsageRecord& b) {
            if (a.usedAt.has_value() != b.usedAt.has_value()) return a.usedAt.has_value();
            return a.usedAt && *a.usedAt > *b.usedAt;
        });
        QWidget* body = nullptr;
        const int count = std::min<int>(kUsageRows, int(records.size()));
        if (!on)
            body = dash_tiles::empty("dashTrackingOff");
        else if (!connected)
            body = dash_tiles::empty("dashNoRouter");
        else if (loaded || !records.isEmpty()) {
            if (records.isEmpty()) {
                body = dash_tiles::empty("dashNoUsage");
            } else {
                QList<DashRowSpec> rows;
                for (int i = 0; i < count; ++i) {
                    const VoucherUsageRecord& r = records[i];
                    QString sub = r.displayName();
                    if (r.usedAt) sub += QStringLiteral("  \u00B7  ") + dashClockTime(*r.usedAt);
                    rows << DashRowSpec{r.username, sub, dashMoney(r.unitPrice), QString(), DashTone::normal, false};
                }
                body = dashList(rows);
            }
        } else
            body = dash_tiles::empty("dashLoadHint", QStringLiteral("download"));
        usage->setBody(body);
        if (loaded && on && !records.isEmpty()) usage->setSubtitle(dash_tiles::showing(count, int(records.size())));
    }
    return {revenue, usage};
}

QCoro::Task<> SalesTiles::load(QDateTime at) {
    QPointer<SalesViewModel> sales(sales_);
    if (sales) co_await sales->fetchSales(at, at, true);
}

} // namespace qm
