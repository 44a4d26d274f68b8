#pragma once

// The portal theme has no page or panel yet.

namespace qm {
struct FeatureContext;
}

namespace qm::hotspot_theme_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::hotspot_theme_feature
