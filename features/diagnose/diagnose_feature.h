#pragma once

// The router check, its repairs and their undo: the one diagnostics model, its
// two screens, and the engine the router session's up-to-date runs use.

namespace qm {
struct FeatureContext;
}

namespace qm::diagnose_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::diagnose_feature
