/*
 * Registers the voucher screens' parts in the shared entries: two view models, a dashboard tile
 * source and the hotspot.vouchers panel. What gets registered are factories that hold raw pointers
 * to the entries and the scopes, so both must outlive any factory call. The tile source and the
 * panel both fetch VouchersViewModel through the entries, so that type has to be registered there.
 */
#include "features/vouchers/vouchers_feature.h"

#include "core/desktop/dash/dash_tile_source.h"
#include "core/desktop/shell/feature_context.h"
#include "core/services/router/router_session.h"
#include "core/services/sales/sales_service.h"
#include "core/utils/app_exception.h"
#include "features/vouchers/view_desktop/voucher_bucket_desktop_view.h"
#include "features/vouchers/view_desktop/vouchers_dash_tiles.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"

namespace qm::vouchers_feature {

namespace {

// The selection the voucher screens read and follow.
SelectedRouter& routerFor(FeatureEntries* e, const char* typeName) { return e->sessionEntry<RouterSession>(typeName); }

} // namespace

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const MembershipScopes* scopes = ctx.app.scopes;
    // The router selection is looked up when the factory runs, under the name of the type that
    // asks for it.
    e->own<VoucherBucketViewModel>(QStringLiteral("VoucherBucketViewModel"), [e, scopes] {
        SelectedRouter& router = routerFor(e, "VoucherBucketViewModel");
        return std::make_unique<VoucherBucketViewModel>(router, *scopes, &e->get<SalesService>());
    });
    e->own<VouchersViewModel>(QStringLiteral("VouchersViewModel"), [e] {
        return std::make_unique<VouchersViewModel>(routerFor(e, "VouchersViewModel"));
    });
    // The vouchers on the router, on the dashboard.
    e->provideEach<seams::DashTiles>(seams::kDashTileSources, QStringLiteral("hotspot.3.vouchers"),
                                     [e] { return std::make_shared<VouchersTiles>(&e->get<VouchersViewModel>()); });
    // Without a router session in the entries no panel is added, while the registrations above
    // stay in place.
    if (!e->find<RouterSession>()) return;
    ctx.addPanel(QStringLiteral("hotspot.vouchers"), [e, scopes] {
        // Access is worked out from the scopes each time a panel is built, not once at
        // registration.
        return new VoucherBucketDesktopView(e->get<VouchersViewModel>(), e->get<VoucherBucketViewModel>(),
                                            VoucherBucket::virtual_, voucherScreenAccessOf(*scopes));
    });
}

} // namespace qm::vouchers_feature
