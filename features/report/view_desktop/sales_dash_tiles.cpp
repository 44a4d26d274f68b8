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

bool SalesTiles::shown(const DashTileView& view) const {
    return model_ && view.shows(model_->rowsRouterId()) && (dayKey_.isEmpty() || model_->askedPeriodKey() == dayKey_);
}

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
        sales.value = dashMoney(model_->grandTotal());
        sales.subtitle = dash_tiles::format("dashUsedToday", {QString::number(vouchersUsedIn(model_->usages()))});
    }
    if (model_) sales.busy = model_->loading();
    if (on && model_) dash_tiles::markFailed(sales, model_->error());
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
            for (const PlanSummary& p : model_->planSummaries())
                if (p.revenue() > 0) rows << p;
        QWidget* body = nullptr;
        if (!on)
            body = dash_tiles::empty("dashTrackingOff");
        else if (!connected)
            body = dash_tiles::empty("dashNoRouter");
        else if (model_ && model_->loading())
            body = dash_tiles::spinner();
        else if (model_ && model_->error())
            body = dash_tiles::errorState(*model_->error());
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
            QString sub = dashMoney(model_->grandTotal());
            if (rows.size() > kMaxBars)
                sub += QStringLiteral(" \u00B7 ") + dash_tiles::showing(kMaxBars, int(rows.size()));
            revenue->setSubtitle(sub);
        }
    }

    // The newest voucher uses.
    DashPanel* usage = dash_tiles::panel("dashUsagePanel", "dashUsageTitle");
    {
        QList<VoucherUsageRecord> records = shown(view) ? model_->usages() : QList<VoucherUsageRecord>{};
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
    QPointer<SalesViewModel> sales(model_);
    dayKey_ = SalesPeriod::of(at, at).key();
    if (sales) co_await sales->fetchSales(at, at, true);
}

} // namespace qm
