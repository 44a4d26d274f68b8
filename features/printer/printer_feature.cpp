#include "features/printer/printer_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/router/router_session.h"
#include "features/printer/view/print_history_view.h"
#include "features/printer/view_desktop/print_history_desktop_view.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "features/vouchers/service/voucher_card_settings.h"

namespace qm::printer_feature {

namespace {

// What both print history screens take: the app-wide history, the card
// settings, the stored router and shop, and the member's standing.
void fillScreenDeps(PrintHistoryScreenDeps& deps, FeatureEntries* e) {
    deps.history = &e->get<PrintHistoryViewModel>();
    deps.cards = &e->get<VoucherCardSettings>();
    deps.routerId = e->seam<seams::StoredId>(seams::kStoredRouterId);
    deps.shopId = e->seam<seams::StoredId>(seams::kStoredShopId);
    deps.isShopAdmin = e->seam<seams::IsShopAdmin>(seams::kIsShopAdmin);
    deps.memberName = e->seam<seams::MemberName>(seams::kMemberName);
    deps.shopName = e->seam<seams::ShopName>(seams::kShopName);
}

} // namespace

PrintHistoryDesktopDeps printHistoryDesktopDeps(FeatureEntries& entries) {
    PrintHistoryDesktopDeps deps;
    fillScreenDeps(deps, &entries);
    deps.pos = &entries.get<UsbPosPrintViewModel>();
    return deps;
}

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    if (!e->find<RouterSession>()) return;
    ctx.addPanel(QStringLiteral("hotspot.printHistory"),
                 [e] { return new PrintHistoryDesktopView(printHistoryDesktopDeps(*e)); });
    e->provide<seams::OpenOver>(seams::kPrintHistorySheet, [e](QWidget* context) {
        PrintHistoryNarrowDeps deps;
        fillScreenDeps(deps, e);
        return PrintHistoryView::open(context, std::move(deps));
    });
}

} // namespace qm::printer_feature
