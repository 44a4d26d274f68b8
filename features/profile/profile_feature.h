#pragma once

// The account panel, My Shops (panel and page) and the device reset other features open.

namespace qm {
struct FeatureContext;
}

namespace qm::profile_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::profile_feature
