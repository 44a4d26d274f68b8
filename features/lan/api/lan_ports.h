#pragma once

// The LAN ports as other features see them: the layout read from the router
// (the ports, the roles they can take and have) and the one role change. Each
// call names the router handle it works on. The LAN management view model is one.

#include "core/routeros/router_row.h"
#include "core/services/router/bound_router.h"
#include "features/lan/api/port_roles.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace qm {

class LanPorts {
public:
    virtual ~LanPorts() = default;

    // Reads the layout through `on`; a failure lands in errorText.
    virtual QCoro::Task<> fetchLanData(bool isSilentRefresh, std::optional<BoundRouter> on) = 0;
    virtual const std::optional<QString>& errorText() const = 0;
    virtual const RouterRows& ports() const = 0;
    virtual const QList<PortRoleOption>& roleOptions() const = 0;
    virtual const QMap<QString, PortRoleOption>& portRoles() const = 0;
    // True when the role was written; errorText says why not.
    virtual QCoro::Task<bool> setRole(QString port, PortRoleOption role, std::optional<BoundRouter> shown) = 0;
};

} // namespace qm
