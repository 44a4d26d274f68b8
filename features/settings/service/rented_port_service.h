#pragma once

// The router work of the Rented ports actions on one router: repairing a
// rented port's network and limit rules, and changing its limit. Every
// sentence goes through the handle it is made over.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/settings/service/lan_layout_service.h"

#include <QCoroTask>
#include <QString>

namespace qm {

class RentedPortService {
public:
    using LimitBuilder = LanLayoutService::LimitBuilder;

    explicit RentedPortService(BoundRouter router);

    // Writes the port's network parts that are missing or wrong, then its
    // limit's partial rules and the check script; fails when it is not rented.
    QCoro::Task<Outcome<void>> repair(QString port);
    // Sends what the builder makes of a fresh limit audit (a builder may throw
    // to refuse).
    QCoro::Task<Outcome<void>> changeLimit(QString interface, LimitBuilder build);

private:
    BoundRouter router_;
};

} // namespace qm
