#pragma once

namespace qm {

struct FeatureContext;
class RouterViewModel;

// The network map: its view model for the run, the "topology" panel and the "/topology" page.
void registerNetworkMap(FeatureContext& ctx, RouterViewModel& routers);

} // namespace qm
