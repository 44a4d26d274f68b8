#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// The role a port takes in the VLAN layout.
enum class PortRole { hotspot, pppoe, management, trunk };

// The PVID of a role's ports (0 for a trunk, which carries tagged traffic only).
int portRoleVlanId(PortRole role);
QString portRoleShortName(PortRole role);

struct PortPlan {
    QString name;
    QString bridge;
    PortRole role = PortRole::hotspot;
};

// What the VLAN migration texts and the overlap judges read of a migration plan.
struct VlanMigrationPlan {
    QString hotspotBridge;
    std::optional<QString> secondaryBridge;
    QList<PortPlan> ports;
    std::optional<QString> secondaryAddress;
    // The secondary address up to its "/".
    std::optional<QString> secondaryGateway;
    int hotspotVlanId = 10;
    int pppoeVlanId = 20;
    int managementVlanId = 30;
    QString pppoeAddress = QStringLiteral("10.20.20.254/22");
    QString pppoeNetwork = QStringLiteral("10.20.20.0");
    QString loopbackAddress = QStringLiteral("10.66.66.1");

    QList<PortPlan> byRole(PortRole role) const;
    QStringList namesFor(PortRole role) const;
    QStringList trunkNames() const { return namesFor(PortRole::trunk); }
    bool widensSecondary() const {
        return secondaryAddress && *secondaryAddress == QLatin1String("192.168.100.254/24");
    }
};

} // namespace qm
