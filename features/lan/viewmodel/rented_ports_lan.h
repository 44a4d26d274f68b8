#pragma once

// What Rented ports needs of LAN Management: the layout the ports' links,
// names and roles are read from, and the role and limit writes a rental goes
// through. Each call names the router handle it works on.

#include "core/routeros/router_row.h"
#include "core/services/router/bound_router.h"
#include "features/lan/model/port_limit.h"
#include "features/lan/model/port_roles.h"
#include "features/lan/service/port_limit_service.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace qm {

class RentedPortsLan {
public:
    virtual ~RentedPortsLan() = default;

    // Reads the layout through `on`; a failure lands in errorText.
    virtual QCoro::Task<> fetchLanData(bool isSilentRefresh, std::optional<BoundRouter> on) = 0;
    virtual const std::optional<QString>& errorText() const = 0;
    virtual const RouterRows& ports() const = 0;
    virtual const QList<PortRoleOption>& roleOptions() const = 0;
    virtual const QMap<QString, PortRoleOption>& portRoles() const = 0;
    virtual std::optional<QString> commentOf(const QString& port) const = 0;
    virtual const std::optional<PortLimitAudit>& limitAudit() const = 0;
    virtual std::optional<QString> rentedInterfaceOf(const QString& port) const = 0;
    // True when the role was written; errorText says why not.
    virtual QCoro::Task<bool> setRole(QString port, PortRoleOption role, std::optional<BoundRouter> shown) = 0;
    // Fails with the failure of the write.
    virtual QCoro::Task<> saveLimit(QString port, PortLimitForm form, std::optional<BoundRouter> shown) = 0;
};

} // namespace qm
