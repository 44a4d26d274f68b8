#pragma once

// The settings hub, the router clock and the software version.

namespace qm {
struct FeatureContext;
}

namespace qm::settings_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::settings_feature
