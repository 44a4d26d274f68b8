#pragma once

// The PPPoE plans of one router: its PPP profiles with the terms in their
// comments, the gateway address new plans hand out and how many subscribers
// each plan has; and the plan writes, each sent through the handle it is given.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/pppoe/model/pppoe_records.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace qm {

// What one read of a router's plans gave.
struct PppoePlanSheet {
    QString routerId;
    QString routerName;
    std::optional<QString> gatewayAddress;
    // By name ignoring case, each carrying the router's id.
    QList<PppoePlan> plans;
    QHash<QString, int> subscriberCounts;
};

namespace pppoe_plan_service {

inline const QString kPool = QStringLiteral("qm_pppoe_pool");

QCoro::Task<Outcome<PppoePlanSheet>> load(BoundRouter router);

// The profile of a new plan: its name, the gateway, the pool, the rate limit,
// one session per user, the resolvers and the plan's terms in its comment.
QCoro::Task<Outcome<void>> create(BoundRouter router, QString name, QString gateway, QString rateLimit,
                                  QString dnsServers, QString comment);
// The plan's rate limit and comment; refused when the plan is of another
// router, or when its profile no longer holds what `plan` was read as (changed
// or removed on another device).
QCoro::Task<Outcome<void>> update(BoundRouter router, PppoePlan plan, QString rateLimit, QString comment);
QCoro::Task<Outcome<void>> remove(BoundRouter router, PppoePlan plan);

} // namespace pppoe_plan_service
} // namespace qm
