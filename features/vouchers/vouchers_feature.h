#pragma once

// The voucher inventory panel.

namespace qm {
struct FeatureContext;
}

namespace qm::vouchers_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::vouchers_feature
