#include "features/profile/profile_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "features/auth/api/member_session.h"
#include "features/home/api/shop_session.h"
#include "features/profile/view_desktop/account_profile_desktop_view.h"
#include "features/profile/view_desktop/device_reset_dialog.h"
#include "features/profile/view_desktop/register_profile_pages.h"
#include "features/router/api/router_opener.h"

namespace qm::profile_feature {

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const FeatureRoutes routes = ctx.routes;
    e->provide<seams::DeviceReset>(seams::kDeviceReset, &confirmDeviceResetDesktop);
    ctx.addPanel(QStringLiteral("account"),
                 [e, routes] { return new AccountProfileDesktopView(e->get<MemberSession>(), routes.go); });
    ctx.addPanel(QStringLiteral("shops.myShops"), [e, routes] {
        return makeMyShopsPanel(routes.go, e->get<MemberSession>(), e->get<ShopSession>(), e->find<RouterOpener>());
    });
    registerProfilePages(ctx.pageSink(), routes.go, e->get<MemberSession>(), e->get<ShopSession>(),
                         e->find<RouterOpener>());
}

} // namespace qm::profile_feature
