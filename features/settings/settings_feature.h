#pragma once

// The settings hub, the router clock, sale tracking, the software version, and the router's up-to-date checks.

namespace qm {
struct FeatureContext;
}

namespace qm::settings_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::settings_feature
