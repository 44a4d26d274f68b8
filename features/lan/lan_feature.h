#pragma once

// LAN layout, port rental and the VLAN migration.

namespace qm {
struct FeatureContext;
}

namespace qm::lan_feature {

// LAN Management, then port rental (its view model takes LAN Management's).
void registerFeature(FeatureContext& ctx);
// LAN Management: the app-wide view model over the router session, its panel and route.
void registerLanManagement(FeatureContext& ctx);

} // namespace qm::lan_feature
