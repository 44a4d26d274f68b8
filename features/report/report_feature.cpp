#include "features/report/report_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/shop_permission.h"
#include "features/report/view_desktop/reports_desktop_view.h"
#include "features/report/view_desktop/resellers_desktop_view.h"
#include "features/report/view_desktop/sales_desktop_view.h"
#include "features/report/viewmodel/report_view_model.h"
#include "features/report/viewmodel/reseller_view_model.h"
#include "features/report/viewmodel/sales_view_model.h"
#include "features/router/viewmodel/router_view_model.h"

namespace qm::report_feature {

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    if (!e->find<RouterViewModel>()) return;
    ctx.addPanel(QStringLiteral("hotspot.sales"), [e] { return new SalesDesktopView(e->get<SalesViewModel>()); });
    ctx.addPanel(QStringLiteral("hotspot.reseller"),
                 [e] { return new ResellersDesktopView(e->get<ResellerViewModel>()); });
    ctx.addPanel(QStringLiteral("hotspot.reports"), [e] {
        return new ReportsDesktopView(e->get<ReportViewModel>(),
                                      [] { return ShopPermissionScope::can(ShopPermission::salesView); });
    });
}

} // namespace qm::report_feature
