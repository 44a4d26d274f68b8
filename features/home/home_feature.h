#pragma once

// The shop session is the app's own entry: the home feature adds nothing yet.

namespace qm {
struct FeatureContext;
}

namespace qm::home_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::home_feature
