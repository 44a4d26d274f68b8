#pragma once

// The rows of the settings hub, in order, and who sees them.

#include <QString>

#include <vector>

namespace qm {

enum class SettingsRowKind { page, dialog, routerSwitch, trackingSwitch };

enum class SettingsRowId {
    profile,
    userAccounts,
    myShops,
    topology,
    lanManagement,
    rentedPorts,
    hotspotServers,
    diagnostics,
    watchTower,
    wifi,
    changeRouterPassword,
    routerClock,
    networkLayout,
    blockRouterSharing,
    lockout,
    saleTracking,
    dataUsageTracking,
    softwareVersion,
    language,
};

struct SettingsRowSpec {
    SettingsRowId id;
    const char* key;     // stable name (object names end with it)
    const char* textKey; // catalogue key of the title
    const char* route;   // the page it opens; nullptr for the others
    bool adminOnly;      // needs "router.admin"
    SettingsRowKind kind;
};

// Every row, in the hub's order.
const std::vector<SettingsRowSpec>& allSettingsRows();
// The rows a member sees: admin rows only with "router.admin", and the
// data-usage row only when a traffic-tracking view model is provided.
std::vector<SettingsRowSpec> visibleSettingsRows(bool routerAdmin, bool hasTrafficTracking);

inline const QString kDiagnoseRoute = QStringLiteral("/diagnose");

} // namespace qm
