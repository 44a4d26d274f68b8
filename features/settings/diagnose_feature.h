#pragma once

namespace qm {
struct FeatureContext;
class RouterFlagSwitches;
class SelectedRouter;
} // namespace qm

namespace qm::settings_feature {

// The router check's two screens over the one diagnostics model: the
// "diagnostics" panel and the narrow "/diagnose" route.
void registerDiagnoseScreens(FeatureContext& ctx, SelectedRouter& routers, RouterFlagSwitches* flags);

} // namespace qm::settings_feature
