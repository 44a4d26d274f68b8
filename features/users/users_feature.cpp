#include "features/users/users_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/dash/dash_tile_source.h"
#include "features/users/view_desktop/users_dash_tiles.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/sales/sales_service.h"
#include "core/utils/app_exception.h"
#include "features/plans/api/plan_choice.h"
#include "core/services/router/selected_router.h"
#include "features/router/api/auto_delete_interval_store.h"
#include "features/users/view/expired_users_view.h"
#include "features/users/view_desktop/active_users_desktop_view.h"
#include "features/users/view_desktop/expired_users_desktop_view.h"
#include "features/users/view_desktop/hotspot_accounts_views.h"
#include "features/users/view_desktop/voucher_check_desktop_view.h"
#include "features/users/view_desktop/wifi_door_desktop_view.h"
#include "features/users/viewmodel/active_users_view_model.h"
#include "features/users/viewmodel/advanced_user_view_model.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "features/users/viewmodel/voucher_check_view_model.h"
#include "features/users/viewmodel/vvip_view_model.h"
#include "features/users/viewmodel/wifi_door_view_model.h"

namespace qm::users_feature {

namespace {

SelectedRouter& routerFor(FeatureEntries* e, const char* typeName) { return e->sessionEntry<SelectedRouter>(typeName); }

// An entry over the router session and the member's standing.
template <class T>
void ownOverRouter(FeatureEntries* e, const MembershipScopes* scopes, const char* typeName) {
    e->own<T>(QString::fromLatin1(typeName),
              [e, scopes, typeName] { return std::make_unique<T>(routerFor(e, typeName), *scopes); });
}

// An entry over the router selection, the member's standing and the sale records.
template <class T>
void ownOverSelectionAndSales(FeatureEntries* e, const MembershipScopes* scopes, const char* typeName) {
    e->own<T>(QString::fromLatin1(typeName), [e, scopes, typeName] {
        SelectedRouter& router = routerFor(e, typeName);
        return std::make_unique<T>(router, *scopes, &e->get<SalesService>());
    });
}

// The expired vouchers over the router selection, the member's standing and
// the sale records; the keep interval is the selected router record's.
void ownExpiredUsers(FeatureEntries* e, const MembershipScopes* scopes, const char* typeName) {
    e->own<ExpiredUsersViewModel>(QString::fromLatin1(typeName), [e, scopes, typeName] {
        SelectedRouter* selection = &routerFor(e, typeName);
        ExpiredUsersDeps d;
        d.router = routerBinderOf(*selection);
        d.selection = selection;
        d.sales = &e->get<SalesService>();
        d.can = [scopes](ShopPermission p) { return scopes->can(p); };
        d.ownership = VoucherOwnership(nullptr, &scopes->shop);
        d.keep = [selection] {
            const auto& selected = selection->selectedRouter();
            return selected ? selected->autoDeleteInterval : AutoDeleteInterval::kDefault;
        };
        if (AutoDeleteIntervalStore* store = e->find<AutoDeleteIntervalStore>()) {
            d.setKeep = [store](AutoDeleteInterval interval) { return store->setAutoDeleteInterval(interval); };
            d.keepSaveError = [store] { return store->autoDeleteSaveError(); };
        }
        return std::make_unique<ExpiredUsersViewModel>(std::move(d));
    });
}

// An entry over the router session, the member's standing, the sale records and the app.
template <class T, class... App>
void ownOverRouterSalesAnd(FeatureEntries* e, const MembershipScopes* scopes, const char* typeName, App... app) {
    e->own<T>(QString::fromLatin1(typeName), [e, scopes, typeName, app...] {
        SelectedRouter& router = routerFor(e, typeName);
        return std::make_unique<T>(router, *scopes, &e->get<SalesService>(), app...);
    });
}

} // namespace

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const MembershipScopes* scopes = ctx.app.scopes;
    ownOverRouterSalesAnd<VoucherCheckViewModel>(e, scopes, "VoucherCheckViewModel", std::cref(*ctx.app.prefs));
    ownOverRouter<AdvancedUserViewmodel>(e, scopes, "AdvancedUserViewmodel");
    ownOverSelectionAndSales<ActiveUsersViewModel>(e, scopes, "ActiveUsersViewModel");
    ownExpiredUsers(e, scopes, "ExpiredUsersViewModel");
    ownOverRouter<VvipViewModel>(e, scopes, "VvipViewModel");
    ownOverRouterSalesAnd<WifiDoorViewModel>(e, scopes, "WifiDoorViewModel", std::cref(*ctx.app.prefs), ctx.app.cloud);
    // The active and expired users on the dashboard.
    e->provideEach<seams::DashTiles>(seams::kDashTileSources, QStringLiteral("hotspot.1.activeUsers"), [e] {
        return std::make_shared<ActiveUsersTiles>(&e->get<ActiveUsersViewModel>());
    });
    e->provideEach<seams::DashTiles>(seams::kDashTileSources, QStringLiteral("hotspot.4.expiredUsers"), [e] {
        return std::make_shared<ExpiredUsersTiles>(&e->get<ExpiredUsersViewModel>());
    });
    if (!e->find<SelectedRouter>()) return;
    ctx.addPanel(QStringLiteral("hotspot.checkVoucher"),
                 [e] { return new VoucherCheckDesktopView(e->get<VoucherCheckViewModel>()); });
    ctx.addPanel(QStringLiteral("hotspot.activeUsers"),
                 [e] { return new ActiveUsersDesktopView(e->get<ActiveUsersViewModel>()); });
    ctx.addPanel(QStringLiteral("hotspot.expired"),
                 [e] { return new ExpiredUsersDesktopView(e->get<ExpiredUsersViewModel>()); });
    ctx.addPanel(QStringLiteral("hotspot.advancedUsers"),
                 [e] { return new AdvancedUsersDesktopView(e->get<AdvancedUserViewmodel>()); });
    ctx.addPanel(QStringLiteral("hotspot.vvip"), [e] { return new VvipDesktopView(e->get<VvipViewModel>()); });
    ctx.addPanel(QStringLiteral("hotspot.wifiDoor"),
                 [e] { return new WifiDoorDesktopView(e->get<WifiDoorViewModel>(), e->get<PlanChoice>()); });
    registerExpiredUsersPage(ctx.pageSink(), [e] { return &e->get<ExpiredUsersViewModel>(); });
}

} // namespace qm::users_feature
