#include "features/watchtower/watchtower_feature.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/router_session.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/watchtower/view/watch_tower_view.h"
#include "features/watchtower/view_desktop/watch_tower_desktop_view.h"
#include "features/watchtower/viewmodel/watch_tower_view_model.h"

namespace qm::watchtower_feature {

// The one watch tower of the run, over the router session; disposed when the entries go.
void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    e->own<WatchTowerViewModel>(QStringLiteral("WatchTowerViewModel"), [e, scopes = ctx.app.scopes] {
        RouterSession* session = e->find<RouterSession>();
        if (!session) throw AppException(QStringLiteral("No router session for WatchTowerViewModel"));
        WatchTowerDeps deps;
        deps.selection = session;
        deps.mayAdmin = [scopes] { return scopes && scopes->can(ShopPermission::routerAdmin); };
        deps.clock = &e->get<Clock>();
        auto vm = std::make_unique<WatchTowerViewModel>(std::move(deps));
        // A router selected while a screen watches is read as soon as it is open.
        QObject::connect(session, &RouterSession::opened, vm.get(),
                         [watch = vm.get()] { detach(watch->refreshIfStale(), QStringLiteral("WatchTower")); });
        return vm;
    });
    ctx.addPanel(QStringLiteral("admin.watchTower"),
                 [e] { return new WatchTowerDesktopView(e->get<WatchTowerViewModel>()); });
    const FeatureRoutes routes = ctx.routes;
    ctx.addPage(QStringLiteral("/watch-tower"), [e, routes](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(new WatchTowerView(
            e->get<WatchTowerViewModel>(),
            [routes] {
                if (routes.push) routes.push(QStringLiteral("/diagnose"), {});
            },
            [routes] {
                if (routes.back) routes.back();
            }));
    });
}

} // namespace qm::watchtower_feature
