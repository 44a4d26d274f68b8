#pragma once

// The SSH terminal on a router: its session, surface and clipboard.

namespace qm {
struct FeatureContext;
}

namespace qm::winbox_terminal_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::winbox_terminal_feature
