#include "features/auth/auth_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "features/auth/view_desktop/register_auth_pages.h"
#include "features/auth/viewmodel/auth_view_model.h"

namespace qm::auth_feature {

void registerFeature(FeatureContext& ctx) {
    const FeatureRoutes routes = ctx.routes;
    // The app's member session is this feature's view model.
    auto* auth = dynamic_cast<AuthViewModel*>(&ctx.entries->get<MemberSession>());
    if (!auth) throw AppException(QStringLiteral("The member session is not the auth view model"));
    registerAuthPages(ctx.pageSink(), routes.go, *auth,
                      [routes](QString path) { routes.push(path, {}); }, routes.back,
                      ctx.entries->seam<seams::DeviceReset>(seams::kDeviceReset), routes.pageParent);
}

} // namespace qm::auth_feature
