#pragma once

// The watch tower: a minute read of the selected router's live state, its rules and actions.

namespace qm {
struct FeatureContext;
}

namespace qm::watchtower_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::watchtower_feature
