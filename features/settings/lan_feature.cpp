/*
 * Registers the LAN management and VLAN migration view models through factories. Each factory
 * looks up the router session when it runs and takes its dependencies from it. Without a session
 * the model is still built, on default dependencies plus the permission check.
 */
#include "features/settings/lan_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/router_session.h"
#include "core/services/relay/enrolment_settings.h"
#include "features/router/service/bring_router_up_to_date.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/viewmodel/lan_management_view_model.h"
#include "features/settings/viewmodel/vlan_migration_view_model.h"

namespace qm::settings_feature {

void registerLanManagement(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const MembershipScopes* scopes = ctx.app.scopes;
    e->own<LanManagementViewModel>(QStringLiteral("LanManagementViewModel"), [e, scopes] {
        // The scopes are asked at each call, not once here; without scopes every permission is
        // refused.
        auto can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        RouterSession* session = e->find<RouterSession>();
        if (session) return std::make_unique<LanManagementViewModel>(LanManagementDeps::of(*session, can));
        LanManagementDeps none;
        none.can = can;
        return std::make_unique<LanManagementViewModel>(std::move(none));
    });
    e->own<VlanMigrationViewModel>(QStringLiteral("VlanMigrationViewModel"), [e, scopes] {
        auto can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        RouterViewModel* routers = e->find<RouterViewModel>();
        RouterSession* session = e->find<RouterSession>();
        // The capture lives in the lambda, not in the coroutine's frame; `routers` is read only
        // before the await, so the resumed part does not need the lambda.
        auto upToDate = [routers]() -> QCoro::Task<QString> {
            if (!routers) co_return QStringLiteral("no router view model");
            const UpToDateResult result = co_await bringRouterUpToDate(*routers, QStringLiteral("vlan migration"));
            co_return result.summary();
        };
        VlanMigrationDeps deps;
        if (session) deps = VlanMigrationViewModel::depsOf(*session, can, upToDate);
        // Set outside the branch so that the check is there without a session too.
        deps.can = can;
        deps.upstreamDnsServers = [] { return EnrolmentSettings::current().upstreamDnsServers; };
        return std::make_unique<VlanMigrationViewModel>(std::move(deps));
    });
}

} // namespace qm::settings_feature
