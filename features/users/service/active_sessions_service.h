#pragma once

// The active hotspot sessions of the router of the handle given, with their
// device names, LAN ports and the port names, the batch markers of their
// users, and the ways to end them there.

#include "core/services/membership/shop_permission.h"
#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/users/model/active_user.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

struct ActiveSessionsRead {
    QList<ActiveUser> sessions;
    // Interface -> its name (the interface comment); empty when unread.
    QHash<QString, QString> portNames;
    // Why the sessions carry no port, when the router's rows name none.
    std::optional<QString> portsUnnamed;
};

namespace active_sessions_service {

QCoro::Task<Outcome<ActiveSessionsRead>> readSessions(BoundRouter router);
// User name -> its batch id (none: a hand-made account), for the names found.
QCoro::Task<Outcome<QHash<QString, std::optional<QString>>>> readBatches(BoundRouter router, QStringList names);

QCoro::Task<Outcome<void>> endSession(BoundRouter router, QString sessionId);
// Ends the session, then removes its user when it is a voucher: true when the
// user was kept (a hand-made account).
QCoro::Task<Outcome<bool>> endSessionAndVoucher(BoundRouter router, QString sessionId, QString user);
// Through a temporary script named `scriptName`; `listed`: the ids of the
// sessions the list showed, which say whether a run whose reply was lost landed.
QCoro::Task<Outcome<void>> endAllSessions(BoundRouter router, QString scriptName, QStringList listed);
QCoro::Task<Outcome<void>> removeVouchers(BoundRouter router, QString scriptName, QStringList vouchers);

// The interface comment of `port`; `can` is the member's standing.
QCoro::Task<Outcome<void>> setPortName(BoundRouter router, QString port, QString name,
                                       std::function<bool(ShopPermission)> can);

} // namespace active_sessions_service
} // namespace qm
