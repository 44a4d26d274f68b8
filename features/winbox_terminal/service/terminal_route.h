#pragma once

#include "core/services/router/router_model.h"
#include "features/winbox_terminal/service/ssh_terminal_session.h"

#include <QList>
#include <QVariantMap>

#include <optional>

namespace qm {

// Where the terminal goes for a router record: its tunnel address (its
// remote address) when used remotely, else its router address, each up to
// the first "/"; its login.
SshTerminalTarget terminalTargetOf(const RouterModel& router);

// What the "/terminal" route opens. The route names the shop's router record
// by its id ("routerId"): the target is that record's and so is the host key
// it is checked against. Without a record of that id the target is the one of
// the extra map ("ip", "user", "pass", "isRemote") and no record keeps its key.
struct TerminalRoute {
    SshTerminalTarget target;
    std::optional<RouterModel> router;
};
TerminalRoute terminalRouteOf(const QList<RouterModel>& routers, const QVariantMap& extra);

} // namespace qm
