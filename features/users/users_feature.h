#pragma once

// The hotspot users' panels (active, expired, advanced, VVIP, WiFi Door, voucher check) and the narrow expired users page.

namespace qm {
struct FeatureContext;
}

namespace qm::users_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::users_feature
