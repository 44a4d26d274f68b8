#include "core/scripts/vlan_migration_plan.h"

namespace qm {

int portRoleVlanId(PortRole role) {
    switch (role) {
    case PortRole::hotspot: return 10;
    case PortRole::pppoe: return 20;
    case PortRole::management: return 30;
    case PortRole::trunk: return 0;
    }
    return 0;
}

QString portRoleShortName(PortRole role) {
    switch (role) {
    case PortRole::hotspot: return QStringLiteral("hotspot");
    case PortRole::pppoe: return QStringLiteral("pppoe");
    case PortRole::management: return QStringLiteral("mgmt");
    case PortRole::trunk: return QStringLiteral("trunk");
    }
    return {};
}

QList<PortPlan> VlanMigrationPlan::byRole(PortRole role) const {
    QList<PortPlan> out;
    for (const PortPlan& p : ports)
        if (p.role == role) out << p;
    return out;
}

QStringList VlanMigrationPlan::namesFor(PortRole role) const {
    QStringList out;
    for (const PortPlan& p : byRole(role)) out << p.name;
    return out;
}

} // namespace qm
