#include "features/printer/printer_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/reports/report_service.h"
#include "core/services/router/router_session.h"
#include "core/vouchers/voucher_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "features/printer/api/print_job_store.h"
#include "features/printer/view/print_history_view.h"
#include "features/printer/view_desktop/print_history_desktop_view.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "features/vouchers/api/voucher_card_settings.h"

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

// The selected router's channel with its id, none while no router is selected.
RouterChannelSource selectedChannelOf(RouterSession* session) {
    // One handle gives both, so the id never names another router than the channel's.
    return [session]() -> std::optional<SelectedRouterChannel> {
        const std::optional<BoundRouter> bound = session->bind();
        if (!bound) return std::nullopt;
        return SelectedRouterChannel{bound->id(), bound->sharedChannel()};
    };
}

QCoro::Task<> saveLocalVouchers(QList<Voucher> vouchers) { co_await VoucherService().insertBatch(std::move(vouchers)); }

RouterSession* sessionFor(FeatureEntries* e, const char* typeName) { return &e->sessionEntry<RouterSession>(typeName); }

// The POS queue and print history, over the router session's channel, the
// stored router and shop, the local voucher database (whose print history both
// share) and the cloud's report counters.
void addEntries(FeatureEntries* e, const MembershipScopes* scopes, const SharedPrefs* prefs) {
    e->own<UsbPosPrintViewModel>(QStringLiteral("UsbPosPrintViewModel"), [e, prefs] {
        RouterSession* session = sessionFor(e, "UsbPosPrintViewModel");
        UsbPosPrintViewModel::Services services;
        services.channel = selectedChannelOf(session);
        services.routerId = e->seam<seams::StoredId>(seams::kStoredRouterId);
        services.shopId = e->seam<seams::StoredId>(seams::kStoredShopId);
        services.vouchers = &saveLocalVouchers;
        services.recorder = e->get<std::shared_ptr<PrintHistoryRecorder>>();
        services.clock = &e->get<Clock>();
        services.devicePrefs = prefs;
        return std::make_unique<UsbPosPrintViewModel>(std::move(services));
    });
    // The queue as the screens that create vouchers take it.
    e->lend<PosPrintQueue>([e]() -> PosPrintQueue* { return &e->get<UsbPosPrintViewModel>(); });
    e->own<PrintHistoryViewModel>(QStringLiteral("PrintHistoryViewModel"), [e, scopes] {
        RouterSession* session = sessionFor(e, "PrintHistoryViewModel");
        PrintHistoryViewModel::Services services;
        services.channel = selectedChannelOf(session);
        services.vouchers = &saveLocalVouchers;
        services.reports = std::make_shared<ReportService>(nullptr, &e->get<Clock>());
        services.recorder = e->get<std::shared_ptr<PrintHistoryRecorder>>();
        services.clock = &e->get<Clock>();
        services.scopes = scopes;
        return std::make_unique<PrintHistoryViewModel>(std::move(services));
    });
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
    addEntries(e, ctx.app.scopes, ctx.app.prefs);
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
