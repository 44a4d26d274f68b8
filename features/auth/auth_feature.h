#pragma once

// The sign-in, sign-up and password-reset pages.

namespace qm {
struct FeatureContext;
}

namespace qm::auth_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::auth_feature
