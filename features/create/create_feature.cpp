#include "features/create/create_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/credit/voucher_credit_service.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/reports/report_service.h"
#include "core/services/router/router_session.h"
#include "core/services/sales/sales_service.h"
#include "core/services/sales/reseller.h"
#include "core/vouchers/voucher_service.h"
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "features/create/view/create_voucher_view.h"
#include "features/create/view_desktop/create_voucher_desktop_view.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/plans/api/plan_choice.h"
#include "features/printer/api/pos_print_queue.h"
#include "features/slip/api/pos_slip_settings_port.h"
#include "features/printer/api/print_job_store.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "platform/cloud/cloud.h"

namespace qm::create_feature {

namespace {

// The voucher creation of one app, made on first use.
struct CreateEntry {
    AppServices app;
    std::unique_ptr<VoucherService> vouchers = std::make_unique<VoucherService>();
    std::unique_ptr<VoucherCreditService> ledger;
    std::unique_ptr<ResellerService> resellers;
    std::unique_ptr<CreateVoucherViewModel> vm;
    std::unique_ptr<PrefsPosSlipSettings> slip;
};

BatchReseller batchResellerOf(const Reseller& r) {
    BatchReseller out;
    out.id = r.id;
    out.name = r.name;
    out.discount = r.discountType == ResellerDiscountType::freeCount ? BatchReseller::Discount::freeCount
                                                                     : BatchReseller::Discount::percentage;
    out.percentage = double(r.percentage);
    out.buy = r.buy;
    out.free = r.free;
    return out;
}

// The router's resellers from the cloud.
std::function<QCoro::Task<QList<BatchReseller>>()> resellerLoader(FeatureEntries* e) {
    auto& entry = e->get<CreateEntry>();
    if (!entry.resellers)
        entry.resellers = std::make_unique<ResellerService>(entry.app.cloud().documents(),
                                                            e->seam<seams::MemberEmail>(seams::kMemberEmail));
    ResellerService* service = entry.resellers.get();
    SharedPrefs* prefs = entry.app.prefs;
    return [service, prefs]() -> QCoro::Task<QList<BatchReseller>> {
        const QString routerId = planAccessRouterId(*prefs);
        QList<BatchReseller> out;
        if (routerId.isEmpty()) co_return out;
        const QList<Reseller> list = co_await service->fetchAll(routerId);
        for (const auto& x : list) out << batchResellerOf(x);
        co_return out;
    };
}

std::optional<BoundRouter> bindSelected(FeatureEntries* e) {
    const SelectedRouter* selection = e->find<RouterSession>();
    return selection ? selection->bind() : std::nullopt;
}

CreateVoucherViewModel& createVoucherViewModel(FeatureEntries* e) {
    auto& entry = e->get<CreateEntry>();
    if (entry.vm) return *entry.vm;
    auto& cloud = entry.app.cloud();
    const MembershipScopes* scopes = entry.app.scopes;
    SharedPrefs* prefs = entry.app.prefs;
    entry.ledger = std::make_unique<VoucherCreditService>(cloud.documents(), cloud.accounts());
    VoucherCreditService* ledger = entry.ledger.get();
    VoucherService* vouchers = entry.vouchers.get();
    CreateVoucherViewModel::Services s;
    s.router = [e] { return bindSelected(e); };
    s.routerId = [prefs] { return planAccessRouterId(*prefs); };
    s.shopId = [prefs] { return prefs->shopDocId().value_or(QString()); };
    s.memberUid = e->seam<seams::MemberUid>(seams::kMemberUid);
    s.mayCreate = [scopes] { return scopes->can(ShopPermission::voucherCreate); };
    s.allowsProfile = [scopes](const QString& routerId, const QString& profile) {
        return scopes->allowsProfile(routerId, profile);
    };
    s.allowance = [scopes] { return scopes->voucherCredit.credit; };
    s.reports = std::make_shared<ReportService>();
    s.saveVouchers = [vouchers](QList<Voucher> rows, QString table) -> QCoro::Task<> {
        co_await vouchers->insertBatch(std::move(rows), std::move(table));
    };
    s.reserveCredit = [ledger](CreditReserveRequest request) { return ledger->reserve(std::move(request)); };
    s.refundCredit = [ledger](qint64 amount, QString batchId, QString note, QString shopId, QString uid) {
        return ledger->refund(amount, std::move(batchId), std::move(note), std::move(shopId), std::move(uid));
    };
    s.sales = &e->get<SalesService>();
    s.cards = &e->get<VoucherCardSettings>();
    s.history = [e] { return e->get<std::shared_ptr<PrintHistoryRecorder>>(); };
    entry.vm = std::make_unique<CreateVoucherViewModel>(std::move(s));
    // A batch held for the router is settled as soon as the router answers again.
    if (RouterSession* session = e->find<RouterSession>())
        QObject::connect(session, &RouterSession::connected, entry.vm.get(), &CreateVoucherViewModel::routerConnected);
    return *entry.vm;
}

// The member and shop as both create screens show them.
template <class Deps>
void fillMember(Deps& deps, FeatureEntries* e) {
    deps.memberUid = e->seam<seams::MemberUid>(seams::kMemberUid);
    deps.memberName = [name = e->seam<seams::MemberName>(seams::kMemberName)] { return name().value_or(QString()); };
    deps.shopName = e->seam<seams::ShopName>(seams::kShopName);
}

QWidget* makeCreateVoucherPanel(FeatureEntries* e) {
    auto& entry = e->get<CreateEntry>();
    if (!entry.slip) entry.slip = std::make_unique<PrefsPosSlipSettings>(entry.app.prefs->store());
    CreateVoucherPanelDeps deps;
    deps.vm = &createVoucherViewModel(e);
    deps.plans = &e->get<PlanChoice>();
    deps.printer = &e->get<PosPrintQueue>();
    deps.slipPort = entry.slip.get();
    deps.loadResellers = resellerLoader(e);
    deps.allowance = [scopes = entry.app.scopes] { return scopes->voucherCredit.credit; };
    fillMember(deps, e);
    deps.openOwnCredit = e->seam<seams::OpenOver>(seams::kOwnCreditDialog);
    return new CreateVoucherDesktopView(std::move(deps));
}

// The route "/create-voucher": the screen in the phone frame; `close` leaves it.
QWidget* makeCreateVoucherScreen(FeatureEntries* e, std::function<void()> close) {
    const AppServices& app = e->get<CreateEntry>().app;
    CreateVoucherScreenDeps deps;
    deps.vm = &createVoucherViewModel(e);
    deps.plans = &e->get<PlanChoice>();
    deps.printer = &e->get<PosPrintQueue>();
    deps.loadResellers = resellerLoader(e);
    deps.allowance = [scopes = app.scopes] { return scopes->voucherCredit.credit; };
    fillMember(deps, e);
    deps.close = std::move(close);
    // The desktop's printer is chosen, and its queue watched, in the create-voucher panel.
    deps.openPrinter = [] { DesktopOpenRequest::open(QStringLiteral("hotspot.createVoucher")); };
    deps.askPrinterTab = [e] {
        if (e->provides<seams::DashboardTab>(seams::kDashboardTab))
            e->seam<seams::DashboardTab>(seams::kDashboardTab)(2);
    };
    deps.askPrint = [e](QList<std::pair<int, QString>> batches) {
        if (e->provides<seams::DashboardPrint>(seams::kDashboardPrint))
            e->seam<seams::DashboardPrint>(seams::kDashboardPrint)(std::move(batches));
    };
    deps.openHistory = e->seam<seams::OpenOver>(seams::kPrintHistorySheet);
    deps.openOwnCredit = e->seam<seams::OpenOver>(seams::kOwnCreditSheet);
    deps.openPlanEditor = e->seam<seams::OpenOver>(seams::kPlanEditor);
    return new DesktopPhoneFrame(new CreateVoucherView(std::move(deps)));
}

QCoro::Task<> refreshSaleFlag(FeatureEntries* e) {
    if (!e->isMade || !e->isMade(QStringLiteral("CreateVoucherViewModel"))) co_return;
    co_await createVoucherViewModel(e).refreshSaleTracking();
}

} // namespace

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const FeatureRoutes routes = ctx.routes;
    e->own<CreateEntry>({}, [app = ctx.app] {
        auto entry = std::make_unique<CreateEntry>();
        entry->app = app;
        return entry;
    });
    e->lend<CreateVoucherViewModel>([e] { return &createVoucherViewModel(e); });
    e->provideEach<seams::RefreshSaleFlag>(seams::kRefreshSaleFlag, QStringLiteral("create"),
                                           [e] { return refreshSaleFlag(e); });
    if (!e->find<RouterSession>()) return;
    ctx.addPanel(QStringLiteral("hotspot.createVoucher"), [e] { return makeCreateVoucherPanel(e); });
    // The narrow create-voucher screen, over the app-wide voucher creation.
    ctx.addPage(QStringLiteral("/create-voucher"), [e, routes](const QVariantMap&) -> QWidget* {
        return makeCreateVoucherScreen(e, [routes] {
            if (!routes.back()) routes.go(QStringLiteral("/dashboard"));
        });
    });
}

} // namespace qm::create_feature
