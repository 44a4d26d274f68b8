#include "features/lan/lan_feature.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/uplink_overlap_seam.h"
#include "core/scripts/uplink_overlap.h"
#include "core/utils/async.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/router_session.h"
#include "core/services/relay/enrolment_settings.h"
#include "features/router/api/router_up_to_date_runs.h"
#include "features/lan/api/lan_ports.h"
#include "features/lan/rented_ports_feature.h"
#include "features/lan/view/lan_management_view.h"
#include "features/lan/view/vlan_migration_view.h"
#include "features/lan/view_desktop/lan_management_desktop_view.h"
#include "features/lan/view_desktop/vlan_migration_desktop_view.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/viewmodel/vlan_migration_view_model.h"

namespace qm::lan_feature {

void registerFeature(FeatureContext& ctx) {
    registerLanManagement(ctx);
    registerRentedPorts(ctx);
}

void registerLanManagement(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const MembershipScopes* scopes = ctx.app.scopes;
    e->own<LanManagementViewModel>(QStringLiteral("LanManagementViewModel"), [e, scopes] {
        auto can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        RouterSession* session = e->find<RouterSession>();
        if (session) return std::make_unique<LanManagementViewModel>(LanManagementDeps::of(*session, can));
        LanManagementDeps none;
        none.can = can;
        return std::make_unique<LanManagementViewModel>(std::move(none));
    });
    e->lend<LanPorts>([e]() -> LanPorts* { return &e->get<LanManagementViewModel>(); });
    e->own<VlanMigrationViewModel>(QStringLiteral("VlanMigrationViewModel"), [e, scopes] {
        auto can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        RouterUpToDateRuns* runs = e->find<RouterUpToDateRuns>();
        RouterSession* session = e->find<RouterSession>();
        // Of the migrated router only: another one selected meanwhile is not checked.
        auto upToDate = [runs](RouterModel router) -> QCoro::Task<QString> {
            if (!runs) co_return QStringLiteral("no router view model");
            QString who = QStringLiteral("vlan migration");
            const UpToDateResult result = co_await runs->bringUpToDate(std::move(who), std::move(router));
            co_return result.summary();
        };
        VlanMigrationDeps deps;
        if (session) deps = VlanMigrationViewModel::depsOf(*session, can, upToDate);
        deps.can = can;
        deps.upstreamDnsServers = [] { return EnrolmentSettings::current().upstreamDnsServers; };
        if (const UpgradeWriting* writing = e->find<UpgradeWriting>()) deps.writing = *writing;
        return std::make_unique<VlanMigrationViewModel>(std::move(deps));
    });
    // The ports panel and screen read the router each time they open.
    const FeatureRoutes routes = ctx.routes;
    ctx.addPanel(QStringLiteral("lan"), [e, routes] {
        LanManagementViewModel& vm = e->get<LanManagementViewModel>();
        detach(vm.fetchLanData(), QStringLiteral("LanManagementViewModel"));
        return new LanManagementDesktopView(vm, rentalHooks(e, routes, true));
    });
    ctx.addPage(QStringLiteral("/lan_managment"), [e, routes](const QVariantMap&) -> QWidget* {
        LanManagementViewModel& vm = e->get<LanManagementViewModel>();
        detach(vm.fetchLanData(), QStringLiteral("LanManagementViewModel"));
        return new DesktopPhoneFrame(new LanManagementView(vm, rentalHooks(e, routes, false)));
    });
    auto overlapOf = [e] {
        UplinkOverlapConfirm overlap;
        if (e->provides<seams::UplinkOverlapConfirm>(seams::kUplinkOverlapConfirm))
            overlap = e->seam<seams::UplinkOverlapConfirm>(seams::kUplinkOverlapConfirm);
        return overlap;
    };
    ctx.addPanel(QStringLiteral("admin.vlanMigration"), [e, overlapOf]() -> QWidget* {
        return new VlanMigrationDesktopView(e->get<VlanMigrationViewModel>(), overlapOf());
    });
    ctx.addPage(QStringLiteral("/vlan-migration"), [e, overlapOf](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(new VlanMigrationView(e->get<VlanMigrationViewModel>(), overlapOf()));
    });
}

} // namespace qm::lan_feature
