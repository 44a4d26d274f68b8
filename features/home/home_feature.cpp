/*
 * Fulfils the feature's registration call with an empty body, leaving the context untouched.
 */
#include "features/home/home_feature.h"

#include "core/desktop/shell/feature_context.h"

namespace qm::home_feature {

void registerFeature(FeatureContext&) {}

} // namespace qm::home_feature
