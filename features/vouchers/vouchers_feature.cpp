#include "features/vouchers/vouchers_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/vouchers/view_desktop/voucher_bucket_desktop_view.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"

namespace qm::vouchers_feature {

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    if (!e->find<RouterViewModel>()) return;
    ctx.addPanel(QStringLiteral("hotspot.vouchers"), [e] {
        return new VoucherBucketDesktopView(e->get<VouchersViewModel>(), e->get<VoucherBucketViewModel>());
    });
}

} // namespace qm::vouchers_feature
