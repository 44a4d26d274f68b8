#pragma once

#include "features/lan/widgets/lan_management_hooks.h"

namespace qm {
struct FeatureContext;
class FeatureEntries;
struct FeatureRoutes;
} // namespace qm

namespace qm::lan_feature {

// Port rental: the app-wide view model (made after LAN Management), its panel and route.
void registerRentedPorts(FeatureContext& ctx);
// What LAN Management's screens hand to port rental: the desktop panel opens
// the rent dialog and the Rented ports panel; the narrow screen leaves a rent
// request or a port to show and opens "/rented-ports".
LanManagementHooks rentalHooks(FeatureEntries* entries, FeatureRoutes routes, bool desktop);

} // namespace qm::lan_feature
