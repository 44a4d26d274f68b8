#pragma once

// The settings hub, the router clock and the software version.

namespace qm {
struct FeatureContext;
class FeatureEntries;
struct SettingsHooks;
} // namespace qm

namespace qm::settings_feature {

void registerFeature(FeatureContext& ctx);
// The hub's sale-tracking hooks over the app's entries.
void addSaleHooks(SettingsHooks& hooks, FeatureEntries* e);

} // namespace qm::settings_feature
