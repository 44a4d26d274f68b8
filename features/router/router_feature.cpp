#include "features/router/router_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/desktop/shell/uplink_overlap_seam.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/router_repository.h"
#include "core/utils/async.h"
#include "features/auth/api/member_session.h"
#include "features/home/api/shop_session.h"
#include "features/hotspot_theme/api/hotspot_theme_seams.h"
#include "features/router/service/router_enrolment.h"
#include "features/router/view_desktop/change_router_password_desktop_view.h"
#include "features/router/view_desktop/change_router_password_dialog.h"
#include "features/router/view_desktop/enrolment_desktop_views.h"
#include "features/router/view_desktop/register_router_pages.h"
#include "features/router/view_desktop/router_select_desktop_view.h"
#include "features/router/viewmodel/router_view_model.h"
#include "platform/credentials/credential_store.h"

namespace qm::router_feature {

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const FeatureRoutes routes = ctx.routes;
    RouterViewModel* routers = e->find<RouterViewModel>();
    if (!routers) return;
    const RouterNavigation nav{routes.go, routes.push, routes.replace};
    ctx.addPanel(QStringLiteral("shops.routers"), [e, routers, nav, prefs = ctx.app.prefs] {
        auto* list = new RouterSelectDesktopView(*routers, e->get<ShopSession>(), e->get<MemberSession>(), nav,
                                                 [prefs] { return prefs->clearAll(); });
        list->setShellPanel(true);
        return list;
    });
    ctx.addPanel(QStringLiteral("admin.routerPassword"),
                 [routers] { return new ChangeRouterPasswordDesktopView(*routers); });
    e->provide<seams::ChangeRouterPassword>(
        seams::kChangeRouterPassword, [routers](QWidget* context, RouterModel router) {
            detach(showChangeRouterPasswordDialog(context, *routers, std::move(router)), QStringLiteral("Settings"));
        });
    e->provide<seams::UplinkOverlapConfirm>(
        seams::kUplinkOverlapConfirm, [](QWidget* context, QList<UplinkOverlap> overlaps, QString suggested) {
            return showUplinkOverlapDesktopDialog(context, std::move(overlaps), std::move(suggested));
        });
    e->provide<seams::RefreshProfileScripts>(seams::kRefreshProfileScripts, [routers](RouterModel router) {
        return routers->refreshProfileScriptsOn(std::move(router));
    });
    // The router start page and the router list, over the app's router session.
    registerRouterPages(
        ctx.pageSink(), routes.go, *routers, e->get<ShopSession>(), e->get<MemberSession>(),
        [prefs = ctx.app.prefs] { return prefs->clearAll(); }, routes.push);
    // Discovery, the add-router form and basic set-up, over the same session.
    // Made at each registration, over the seams set by then.
    const EnrolmentSeams* given = e->find<EnrolmentSeams>();
    EnrolmentSeams seams = given ? *given : EnrolmentSeams{};
    if (!seams.shopId) seams.shopId = [prefs = ctx.app.prefs] { return prefs->shopDocId(); };
    // The relay's SSH key is read from the OS credential store.
    if (!seams.relaySsh.relayKey && !seams.relaySsh.credentials)
        seams.relaySsh.credentials = e->keep(std::make_unique<KeychainCredentialStore>());
    auto* enrolment =
        e->keep(std::make_unique<RouterEnrolment>(*routers, e->get<RouterRepository>(), std::move(seams)));
    registerEnrolmentPages(ctx.pageSink(), *enrolment, e->get<ShopSession>(), nav);
}

} // namespace qm::router_feature
