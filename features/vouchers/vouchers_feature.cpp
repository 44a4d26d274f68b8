#include "features/vouchers/vouchers_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/services/sales/sales_service.h"
#include "core/utils/app_exception.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/vouchers/view_desktop/voucher_bucket_desktop_view.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"

namespace qm::vouchers_feature {

namespace {

RouterViewModel& routerFor(FeatureEntries* e, const char* typeName) {
    RouterViewModel* router = e->find<RouterViewModel>();
    if (!router) throw AppException(QStringLiteral("No router session for ") + QString::fromLatin1(typeName));
    return *router;
}

} // namespace

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    e->own<VoucherBucketViewModel>(QStringLiteral("VoucherBucketViewModel"), [e] {
        RouterViewModel& router = routerFor(e, "VoucherBucketViewModel");
        return std::make_unique<VoucherBucketViewModel>(router, &e->get<SalesService>());
    });
    e->own<VouchersViewModel>(QStringLiteral("VouchersViewModel"), [e] {
        return std::make_unique<VouchersViewModel>(routerFor(e, "VouchersViewModel"));
    });
    if (!e->find<RouterViewModel>()) return;
    ctx.addPanel(QStringLiteral("hotspot.vouchers"), [e] {
        return new VoucherBucketDesktopView(e->get<VouchersViewModel>(), e->get<VoucherBucketViewModel>());
    });
}

} // namespace qm::vouchers_feature
