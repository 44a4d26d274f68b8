#include "features/pppoe/pppoe_feature.h"

#include "core/desktop/shell/feature_context.h"

namespace qm::pppoe_feature {

void registerFeature(FeatureContext&) {}

} // namespace qm::pppoe_feature
