#include "features/settings/model/settings_rows.h"

namespace qm {

const std::vector<SettingsRowSpec>& allSettingsRows() {
    using I = SettingsRowId;
    using K = SettingsRowKind;
    static const std::vector<SettingsRowSpec> rows{
        {I::profile, "profile", "settingsProfile", "/account-profile", false, K::page},
        {I::userAccounts, "userAccounts", "settingsUserAccounts", "/admin-users", false, K::page},
        {I::myShops, "myShops", "settingsMyShops", "/global-fleet", false, K::page},
        {I::topology, "topology", "settingsTopology", "/topology", false, K::page},
        {I::lanManagement, "lanManagement", "settingsLan", "/lan_managment", false, K::page},
        {I::rentedPorts, "rentedPorts", "settingsRentedPorts", "/rented-ports", true, K::page},
        {I::hotspotServers, "hotspotServers", "settingsHotspotServers", "/hotspot-servers", false, K::page},
        {I::diagnostics, "diagnostics", "settingsDiagnostics", "/diagnose", true, K::page},
        {I::watchTower, "watchTower", "watchTower", "/watch-tower", true, K::page},
        {I::wifi, "wifi", "settingsWifi", "/wifi", false, K::page},
        {I::changeRouterPassword, "changeRouterPassword", "settingsChangeRouterPassword", nullptr, true, K::dialog},
        {I::routerClock, "routerClock", "routerClock", "/router-clock", true, K::page},
        {I::networkLayout, "networkLayout", "settingsNetworkLayout", "/vlan-migration", true, K::page},
        {I::blockRouterSharing, "blockRouterSharing", "settingsBlockSharing", nullptr, true, K::routerSwitch},
        {I::lockout, "lockout", "settingsLockout", nullptr, true, K::routerSwitch},
        {I::saleTracking, "saleTracking", "settingsSaleTracking", nullptr, true, K::trackingSwitch},
        {I::dataUsageTracking, "dataUsageTracking", "settingsDataUsage", nullptr, true, K::trackingSwitch},
        {I::softwareVersion, "softwareVersion", "settingsSoftwareVersion", "/software-version", false, K::page},
        {I::language, "language", "settingsLanguage", nullptr, false, K::dialog},
    };
    return rows;
}

std::vector<SettingsRowSpec> visibleSettingsRows(bool routerAdmin, bool hasTrafficTracking) {
    std::vector<SettingsRowSpec> out;
    for (const auto& row : allSettingsRows()) {
        if (row.adminOnly && !routerAdmin) continue;
        if (row.id == SettingsRowId::dataUsageTracking && !hasTrafficTracking) continue;
        out.push_back(row);
    }
    return out;
}

} // namespace qm
