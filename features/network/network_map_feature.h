#pragma once

namespace qm {
struct FeatureContext;
class SelectedRouter;
} // namespace qm

namespace qm::network_feature {

// The network map: its view model for the run, the "topology" panel and the "/topology" page.
void registerNetworkMap(FeatureContext& ctx, SelectedRouter& selection);

} // namespace qm::network_feature
