#include "features/hotspot_theme/hotspot_theme_feature.h"

#include "core/desktop/shell/feature_context.h"

namespace qm::hotspot_theme_feature {

void registerFeature(FeatureContext&) {}

} // namespace qm::hotspot_theme_feature
