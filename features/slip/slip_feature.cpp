#include "features/slip/slip_feature.h"

#include "core/desktop/shell/feature_context.h"

namespace qm::slip_feature {

void registerFeature(FeatureContext&) {}

} // namespace qm::slip_feature
