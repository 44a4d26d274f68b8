#pragma once

// The extra hotspot servers, the router's own Wi-Fi and the network map.

namespace qm {
struct FeatureContext;
}

namespace qm::network_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::network_feature
