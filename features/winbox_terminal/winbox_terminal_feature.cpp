#include "features/winbox_terminal/winbox_terminal_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/terminal_target.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/services/ssh/router_host_key_record.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "features/winbox_terminal/service/terminal_host_keys.h"
#include "features/winbox_terminal/service/terminal_route.h"
#include "features/winbox_terminal/view_desktop/ssh_terminal_screen.h"
#include "platform/credentials/credential_store.h"

#include <QDir>
#include <QPointer>

namespace qm::winbox_terminal_feature {

namespace {

SshTerminalDeps appDeps(FeatureEntries* e, CredentialStore* credentials) {
    SshTerminalDeps deps;
    deps.clock = &e->get<Clock>();
    deps.relay.clock = deps.clock;
    // The relay key is read from the OS credential store at each session.
    deps.relay.credentials = credentials;
    return deps;
}

QString hostKeysFile() { return QDir(AppPaths::appSupportDir()).filePath(QStringLiteral("terminal_host_keys.json")); }

} // namespace

// The rail's terminal for the selected router and the "/terminal" route; both
// only for members who administer routers.
void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    MembershipScopes* scopes = ctx.app.scopes;
    CredentialStore* credentials = e->keep(std::make_unique<KeychainCredentialStore>());
    const auto allowed = [scopes] { return scopes && scopes->can(ShopPermission::routerAdmin); };
    ctx.addPanel(QStringLiteral("terminal"), [e, credentials, allowed]() -> QWidget* {
        RouterSession* session = e->find<RouterSession>();
        if (!session || !session->selectedRouter()) return new NoRouterSelectedView;
        const RouterModel router = *session->selectedRouter();
        SshTerminalDeps deps = appDeps(e, credentials);
        deps.pin = recordedHostKeyPin(router, session, e->find<RouterRepository>());
        return new SshTerminalScreen(terminalTargetOf(router), std::move(deps), allowed());
    });
    ctx.addPage(QStringLiteral("/terminal"), [e, credentials, allowed](const QVariantMap& extra) -> QWidget* {
        SshTerminalDeps deps = appDeps(e, credentials);
        // The record the route names keeps its router's key; an address that
        // comes without one keeps it on this computer.
        RouterSession* session = e->find<RouterSession>();
        TerminalRoute route = terminalRouteOf(session ? session->routers() : QList<RouterModel>(), extra);
        deps.pin =
            route.router
                ? recordedHostKeyPin(*route.router, session, e->find<RouterRepository>())
                : TerminalHostKeys(hostKeysFile()).pinFor(route.target.ip, route.target.port, route.target.isRemote);
        return new SshTerminalScreen(std::move(route.target), std::move(deps), allowed());
    });
}

} // namespace qm::winbox_terminal_feature
