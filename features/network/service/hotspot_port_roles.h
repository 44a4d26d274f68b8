#pragma once

// What the hotspot servers take of LAN management: the ports with their
// current role, the role options and the one role change. The app wires it to
// the LAN management view model; tests give their own.

#include "features/lan/api/port_roles.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace qm {

// One role a port can take or have: its VLAN id and interface, whether it is
// the main hotspot's, its label and its kind (negative ids for Not used,
// Trunk and Rented, which carry no interface).
struct HotspotPortRole {
    int vlanId = -1;
    QString interfaceName;
    bool mainHotspot = false;
    QString label;
    PortRoleKind kind = PortRoleKind::other;

    bool operator==(const HotspotPortRole&) const = default;
};

class HotspotPortRoles {
public:
    virtual ~HotspotPortRoles() = default;
    // Reads the ports again without a spinner; false when they could not be
    // read (errorText says why).
    virtual QCoro::Task<bool> refresh() = 0;
    // The ports (in LAN management's order) with their current role, when they have one
    // (Not used, Trunk and Rented included).
    virtual QList<QPair<QString, std::optional<HotspotPortRole>>> ports() const = 0;
    // The VLAN roles a port can be moved to.
    virtual QList<HotspotPortRole> roleOptions() const = 0;
    // Moves one port; false with errorText() set when it did not take.
    virtual QCoro::Task<bool> setRole(QString port, HotspotPortRole role) = 0;
    virtual std::optional<QString> errorText() const = 0;
};

} // namespace qm
