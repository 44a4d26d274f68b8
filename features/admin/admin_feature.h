#pragma once

// The members panel, the members view model and the voucher credit dialogs other features open.

namespace qm {
struct FeatureContext;
}

namespace qm::admin_feature {

void registerFeature(FeatureContext& ctx);

} // namespace qm::admin_feature
