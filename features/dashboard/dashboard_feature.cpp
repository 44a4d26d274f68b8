#include "features/dashboard/dashboard_feature.h"

#include "core/desktop/dash/dash_tile_source.h"
#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/membership/membership_scopes.h"
#include "core/utils/async.h"
#include "features/auth/api/member_session.h"
#include "features/dashboard/view_desktop/dashboard_desktop_view.h"
#include "features/dashboard/view_desktop/router_auto_upgrade_gate.h"
#include "features/dashboard/viewmodel/dashboard_view_model.h"
#include "features/home/api/shop_session.h"
#include "features/settings/api/tracking_flag.h"

namespace qm::dashboard_feature {

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const FeatureRoutes routes = ctx.routes;
    // The dashboard route shows the desktop shell over the member's standing.
    ctx.addPage(QStringLiteral("/dashboard"),
                [e, shell = ctx.shell, scopes = ctx.app.scopes](const QVariantMap&) -> QWidget* {
                    QWidget* desktop = shell();
                    const AutoUpgradeRouter routers{e->find<SelectedRouter>(), e->find<RouterSessionControl>(),
                                                    e->find<RouterUpgradeRecords>(), e->find<RouterUpToDateRuns>(),
                                                    e->find<UpgradeWriting>()};
                    if (!routers.complete()) return desktop;
                    // The dashboard-entry upgrade around it (inert while no
                    // diagnostics checker is set).
                    RouterAutoUpgradeGateParts parts = RouterAutoUpgradeGateParts::desktop();
                    parts.mayChange = [scopes] { return scopes->can(ShopPermission::routerAdmin); };
                    return new RouterAutoUpgradeGate(&e->get<ShopSession>(), routers, desktop, std::move(parts));
                });
    SelectedRouter* routers = e->find<SelectedRouter>();
    if (!routers) return;
    // The app's one dashboard view model, made on first use.
    e->own<DashboardViewModel>(QStringLiteral("DashboardViewModel"), [e, routers, routes] {
        DashboardViewModelDeps deps;
        deps.home = &e->get<ShopSession>();
        deps.routers = routers;
        deps.session = e->find<RouterSessionControl>();
        // The figures each feature lends, in the order of their keys.
        for (const auto& make : e->each<seams::DashTiles>(seams::kDashTileSources)) deps.tiles << make();
        deps.go = routes.go;
        return std::make_unique<DashboardViewModel>(std::move(deps));
    });
    // Voucher creation's asks of the dashboard: the tab and the batches to print.
    e->provide<seams::DashboardTab>(seams::kDashboardTab,
                                    [e](int index) { e->get<DashboardViewModel>().setIndex(index); });
    e->provide<seams::DashboardPrint>(seams::kDashboardPrint, [e](QList<std::pair<int, QString>> batches) {
        QList<PrinterBatch> request;
        for (const auto& [count, plan] : batches) request << PrinterBatch{count, plan};
        e->get<DashboardViewModel>().openPrinter(std::move(request));
    });
    ctx.addPanel(QStringLiteral("dashboard"), [e, routers, routes, scopes = ctx.app.scopes] {
        DashboardDeps deps;
        deps.model = &e->get<DashboardViewModel>();
        deps.routers = routers;
        deps.records = e->find<RouterUpgradeRecords>();
        deps.trafficTracking = e->seam<seams::TrackingFlagOf>(seams::kTrafficTrackingFlag)();
        deps.changeTraffic = e->seam<seams::ChangeTrafficTracking>(seams::kChangeTrafficTracking);
        deps.saleTracking = e->seam<seams::TrackingFlagOf>(seams::kSaleTrackingFlag)();
        deps.mayAdminRouter = [scopes] { return scopes->can(ShopPermission::routerAdmin); };
        deps.resetDevice = [e, routes](QWidget* context) {
            detach(e->seam<seams::DeviceReset>(seams::kDeviceReset)(context, &e->get<MemberSession>(),
                                                                    [routes] { routes.go(QStringLiteral("/signup")); }),
                   QStringLiteral("DEVICE RESET"));
        };
        return new DashboardDesktopView(std::move(deps));
    });
}

} // namespace qm::dashboard_feature
