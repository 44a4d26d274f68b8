#pragma once

// What Rented ports needs of LAN Management: the layout the ports' links,
// names and roles are read from, and the role and limit writes a rental goes
// through. Each call names the router handle it works on.

#include "core/routeros/router_row.h"
#include "core/services/router/bound_router.h"
#include "features/lan/api/lan_ports.h"
#include "features/lan/model/port_limit.h"
#include "features/lan/api/port_roles.h"
#include "features/lan/api/port_limit_service.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace qm {

class RentedPortsLan : public LanPorts {
public:
    virtual std::optional<QString> commentOf(const QString& port) const = 0;
    virtual const std::optional<PortLimitAudit>& limitAudit() const = 0;
    virtual std::optional<QString> rentedInterfaceOf(const QString& port) const = 0;
    // Fails with the failure of the write.
    virtual QCoro::Task<> saveLimit(QString port, PortLimitForm form, std::optional<BoundRouter> shown) = 0;
};

} // namespace qm
