#pragma once

// PPPoE subscribers and payments: no page or panel of their own yet (the dashboard shows them).

namespace qm {
struct FeatureContext;
}

namespace qm::pppoe_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::pppoe_feature
