#pragma once

// The router work of Rented ports on one router: reading the rented ports
// and the ports that can be rented, repairing a rented port's network and
// limit rules, and changing its limit. Every sentence goes through the handle
// it is made over.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/lan/service/lan_layout_service.h"
#include "features/lan/api/rented_network_service.h"
#include "features/lan/model/rented_port_card.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

// The rented ports of one router as read for the cards.
struct RentedPortsReading {
    RentReading reading;
    RentAudit audit;
    // None without a rented port, or when the audit failed (limitsUnread).
    std::optional<PortLimitAudit> limits;
    bool limitsUnread = false;
    // Bound DHCP leases of each rented port; none where they could not be read.
    QMap<QString, std::optional<qint64>> leases;
};

// What the rent choices are made of: the tables, and the NAT tables or why they could not be read.
struct RentChoicesReading {
    RentReading reading;
    std::optional<RentNatTables> nat;
    std::optional<Failure> natFailure;
};

using RentedPortLinkReader = std::function<bool(const QString& port)>;
using RentedPortNameReader = std::function<std::optional<QString>(const QString& port)>;

// The cards of an audit's rented ports, in port order: their problems, the
// status their limit has at `now`, their link, name and lease count.
QList<RentedPortCard> rentedPortCards(const RentAudit& audit, const std::optional<PortLimitAudit>& limits,
                                      const QMap<QString, std::optional<qint64>>& leases,
                                      const RentedPortLinkReader& linkUp, const RentedPortNameReader& names,
                                      std::optional<std::int64_t> now);
// ether2 before ether10: a run of digits at the end compares as a number
// when the names before it are equal; plain order otherwise.
bool rentPortOrder(const QString& a, const QString& b);

class RentedPortService {
public:
    using LimitBuilder = LanLayoutService::LimitBuilder;

    explicit RentedPortService(BoundRouter router);

    // `known` is a limit audit read just before (LAN Management's); none reads one.
    QCoro::Task<Outcome<RentedPortsReading>> readPorts(std::optional<PortLimitAudit> known);
    QCoro::Task<Outcome<RentChoicesReading>> readChoices();

    // Writes the port's network parts that are missing or wrong, then its
    // limit's partial rules and the check script; fails when it is not rented.
    QCoro::Task<Outcome<void>> repair(QString port);
    // Sends what the builder makes of a fresh limit audit (a builder may throw
    // to refuse); `how` as LanLayoutService::writeLimit.
    QCoro::Task<Outcome<void>> changeLimit(QString interface, LimitBuilder build, LanLayoutService::LimitSend how = {});

private:
    BoundRouter router_;
};

} // namespace qm
