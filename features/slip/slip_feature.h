#pragma once

// The POS slip: its designs, engine and designer. Printing and creation open it
// through their own screens, so it adds no page or panel of its own.

namespace qm {
struct FeatureContext;
}

namespace qm::slip_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::slip_feature
