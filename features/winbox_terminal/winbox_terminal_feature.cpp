#include "features/winbox_terminal/winbox_terminal_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/terminal_target.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "features/winbox_terminal/service/terminal_host_keys.h"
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

// The router's recorded host key, and its recording at the first session.
RouterHostKeyPin pinOf(const RouterModel& router, RouterSession* session, RouterRepository* repository) {
    RouterHostKeyPin pin;
    pin.kept = router.sshHostKey.value_or(QString()).trimmed();
    QPointer<RouterSession> guard(session);
    const QString id = router.id;
    pin.remember = [guard, repository, id](QString seen) -> QCoro::Task<> {
        if (id.isEmpty() || !repository) co_return;
        co_await repository->updateSshHostKey(id, seen);
        if (!guard) co_return;
        RouterModel::Changes changes;
        changes.sshHostKey = seen;
        co_await guard->rememberOn(id, changes);
    };
    return pin;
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
        SshTerminalTarget target;
        target.isRemote = router.isRemote();
        target.ip = target.isRemote ? router.remoteIp.value_or(QString()).section(QLatin1Char('/'), 0, 0).trimmed()
                                    : router.routerIp;
        target.user = router.username;
        target.pass = router.password;
        SshTerminalDeps deps = appDeps(e, credentials);
        deps.pin = pinOf(router, session, e->find<RouterRepository>());
        return new SshTerminalScreen(std::move(target), std::move(deps), allowed());
    });
    ctx.addPage(QStringLiteral("/terminal"), [e, credentials, allowed](const QVariantMap& extra) -> QWidget* {
        SshTerminalTarget target;
        target.ip = extra.value(QStringLiteral("ip")).toString();
        target.user = extra.value(QStringLiteral("user")).toString();
        target.pass = extra.value(QStringLiteral("pass")).toString();
        target.isRemote = extra.value(QStringLiteral("isRemote")).toBool();
        SshTerminalDeps deps = appDeps(e, credentials);
        // No record comes with the route: the shop's router at that address
        // keeps the key in its record, any other address on this computer.
        RouterSession* session = e->find<RouterSession>();
        const std::optional<RouterModel> router =
            session ? routerAt(session->routers(), target.ip, target.isRemote) : std::nullopt;
        deps.pin = router ? pinOf(*router, session, e->find<RouterRepository>())
                          : TerminalHostKeys(hostKeysFile()).pinFor(target.ip, target.port, target.isRemote);
        return new SshTerminalScreen(std::move(target), std::move(deps), allowed());
    });
}

} // namespace qm::winbox_terminal_feature
