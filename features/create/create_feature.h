#pragma once

// The create-voucher panel and the narrow create-voucher screen.

namespace qm {
struct FeatureContext;
}

namespace qm::create_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::create_feature
