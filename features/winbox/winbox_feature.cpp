#include "features/winbox/winbox_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/router_repository.h"
#include "core/utils/clock.h"
#include "features/winbox/view_desktop/winbox_desktop_view.h"
#include "platform/credentials/credential_store.h"

namespace qm::winbox_feature {

// The rail's "Remote WinBox" panel and the "/winbox" route, each with a
// forward service of its own; only for members who administer routers.
void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    MembershipScopes* scopes = ctx.app.scopes;
    CredentialStore* credentials = e->keep(std::make_unique<KeychainCredentialStore>());
    const auto build = [e, scopes, credentials]() -> QWidget* {
        WinboxPanelDeps deps;
        deps.clock = &e->get<Clock>();
        deps.allowed = scopes && scopes->can(ShopPermission::routerAdmin);
        RouterRepository* repository = e->find<RouterRepository>();
        deps.loadRouters = [repository]() -> QCoro::Task<QList<RouterModel>> {
            if (!repository) throw AppException(QStringLiteral("No router repository"), FailureKind::unavailable);
            QList<RouterModel> routers = co_await repository->getRouters();
            co_return routers;
        };
        deps.forward.clock = deps.clock;
        deps.forward.relay.clock = deps.clock;
        // The relay key is read from the OS credential store.
        deps.forward.relay.credentials = credentials;
        return new WinboxDesktopView(std::move(deps));
    };
    ctx.addPanel(QStringLiteral("winbox"), build);
    ctx.addPage(QStringLiteral("/winbox"), [build](const QVariantMap&) { return build(); });
}

} // namespace qm::winbox_feature
