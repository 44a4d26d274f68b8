#include "features/traffic/traffic_feature.h"

#include "core/desktop/shell/feature_context.h"

namespace qm::traffic_feature {

// No page or panel of its own yet.
void registerFeature(FeatureContext& ctx) { Q_UNUSED(ctx); }

} // namespace qm::traffic_feature
