#pragma once

// The plans panel, the narrow plan screens and the plan editor other features open.

namespace qm {
struct FeatureContext;
}

namespace qm::plans_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::plans_feature
