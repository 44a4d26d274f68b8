#pragma once

// The dashboard route (the desktop shell behind its entry upgrade) and the dashboard panel.

namespace qm {
struct FeatureContext;
}

namespace qm::dashboard_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::dashboard_feature
