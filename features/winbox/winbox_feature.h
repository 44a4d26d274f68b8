#pragma once

// Remote WinBox: a router's WinBox port carried through the relay to this computer.

namespace qm {
struct FeatureContext;
}

namespace qm::winbox_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::winbox_feature
