#pragma once

// The router start page, the router list, enrolment, the router list and password panels, and the router password dialog other features open.

namespace qm {
struct FeatureContext;
}

namespace qm::router_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::router_feature
