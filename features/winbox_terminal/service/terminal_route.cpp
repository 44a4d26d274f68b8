/*
 * Works out the address and login the terminal opens, from a stored router record or from the
 * route's own values. The target's port is left at its default of 22 in both cases.
 */
#include "features/winbox_terminal/service/terminal_route.h"

namespace qm {

SshTerminalTarget terminalTargetOf(const RouterModel& router) {
    SshTerminalTarget target;
    target.isRemote = router.isRemote();
    const QString address = target.isRemote ? router.remoteIp.value_or(QString()) : router.routerIp;
    // Cuts a prefix length: "host/24" becomes "host", and an address without a slash stays whole.
    target.ip = address.section(QLatin1Char('/'), 0, 0).trimmed();
    target.user = router.username;
    target.pass = router.password;
    return target;
}

TerminalRoute terminalRouteOf(const QList<RouterModel>& routers, const QVariantMap& extra) {
    TerminalRoute route;
    const QString id = extra.value(QStringLiteral("routerId")).toString();
    if (!id.isEmpty()) {
        for (const RouterModel& r : routers) {
            if (r.id != id) continue;
            route.target = terminalTargetOf(r);
            route.router = r;
            return route;
        }
    }
    // Reached without an id and also when no record matches it; route.router then stays empty.
    route.target.ip = extra.value(QStringLiteral("ip")).toString();
    route.target.user = extra.value(QStringLiteral("user")).toString();
    route.target.pass = extra.value(QStringLiteral("pass")).toString();
    route.target.isRemote = extra.value(QStringLiteral("isRemote")).toBool();
    return route;
}

} // namespace qm
