#pragma once

// Traffic accounting: recorded usage, usage by hour, live speed; the sale-tracking switch.

namespace qm {
struct FeatureContext;
}

namespace qm::traffic_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::traffic_feature
