#pragma once

// My Sales, the resellers and the reports panels.

namespace qm {
struct FeatureContext;
}

namespace qm::report_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::report_feature
