#include "app/registry/create_voucher_entry.h"

#include "app/registry/admin_users_entry.h"
#include "app/registry/app_registry.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/credit/voucher_credit_service.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/prefs/preferences_store.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/reports/report_service.h"
#include "core/services/vouchers/voucher_service.h"
#include "features/admin/view_desktop/voucher_credit_dialog.h"
#include "features/auth/viewmodel/auth_view_model.h"
#include "features/create/view_desktop/create_voucher_desktop_view.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/home/viewmodel/home_view_model.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "features/create/service/pos_print_queue.h"
#include "features/printer/service/print_job_store.h"
#include "features/printer/viewmodel/pos_slip_settings_port.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/vouchers/service/voucher_card_settings.h"
#include "platform/cloud/cloud.h"

#include <QPointer>

namespace qm {

namespace create_voucher_entry_detail {
namespace {

struct Entry {
    std::unique_ptr<VoucherService> vouchers = std::make_unique<VoucherService>();
    std::unique_ptr<VoucherCardSettings> cards = std::make_unique<VoucherCardSettings>();
    std::unique_ptr<VoucherCreditService> ledger;
    std::unique_ptr<CreateVoucherViewModel> vm;
    UsbPosPrintViewModel* printer = nullptr; // lives for the run
    std::unique_ptr<PrefsPosSlipSettings> slip;
};

Entry& createEntry() {
    static Entry e;
    return e;
}

std::shared_ptr<CommandExecutorService> channelOf(AppRegistry* r) {
    RouterViewModel* routers = r->routerSession();
    return routers ? routers->channel() : nullptr;
}

} // namespace
} // namespace create_voucher_entry_detail

CreateVoucherViewModel& createVoucherViewModel(AppRegistry& registry) {
    auto& e = create_voucher_entry_detail::createEntry();
    if (e.vm) return *e.vm;
    AppRegistry* r = &registry;
    auto& cloud = cloud::Cloud::instance();
    e.ledger = std::make_unique<VoucherCreditService>(cloud.documents(), cloud.accounts());
    VoucherCreditService* ledger = e.ledger.get();
    VoucherService* vouchers = e.vouchers.get();
    CreateVoucherViewModel::Services s;
    s.channel = [r] { return create_voucher_entry_detail::channelOf(r); };
    s.routerId = [] { return planAccessRouterId(); };
    s.shopId = [] { return SharedPrefsService::shopDocId().value_or(QString()); };
    s.memberUid = [r] {
        const auto& user = r->authViewModel().user();
        return user ? user->uid : QString();
    };
    s.mayCreate = [] { return ShopPermissionScope::can(ShopPermission::voucherCreate); };
    s.allowsProfile = [](const QString& routerId, const QString& profile) {
        return PlanAccessScope::allowsProfile(routerId, profile);
    };
    s.allowance = [] { return VoucherCreditScope::credit; };
    s.reports = std::make_shared<ReportService>();
    s.saveVouchers = [vouchers](QList<Voucher> rows, QString table) -> QCoro::Task<> {
        co_await vouchers->insertBatch(std::move(rows), std::move(table));
    };
    s.reserveCredit = [ledger](CreditReserveRequest request) { return ledger->reserve(std::move(request)); };
    s.refundCredit = [ledger](qint64 amount, QString batchId, QString note, QString shopId, QString uid) {
        return ledger->refund(amount, std::move(batchId), std::move(note), std::move(shopId), std::move(uid));
    };
    s.sales = &registry.salesPort();
    s.cards = e.cards.get();
    s.history = [] { return std::make_shared<PrintHistoryRecorder>(); };
    e.vm = std::make_unique<CreateVoucherViewModel>(std::move(s));
    return *e.vm;
}

UsbPosPrintViewModel& usbPosPrintViewModel(AppRegistry& registry) {
    auto& e = create_voucher_entry_detail::createEntry();
    if (e.printer) return *e.printer;
    AppRegistry* r = &registry;
    e.printer = makePosPrintQueue([r] { return create_voucher_entry_detail::channelOf(r); }, *e.vouchers);
    return *e.printer;
}

QWidget* makeCreateVoucherPanel(AppRegistry& registry) {
    AppRegistry* r = &registry;
    auto& e = create_voucher_entry_detail::createEntry();
    if (!e.slip) e.slip = std::make_unique<PrefsPosSlipSettings>(SharedPrefsService::store());
    CreateVoucherPanelDeps deps;
    deps.vm = &createVoucherViewModel(registry);
    deps.plans = &registry.profileViewModel();
    deps.printer = &usbPosPrintViewModel(registry);
    deps.slipPort = e.slip.get();
    deps.allowance = [] { return VoucherCreditScope::credit; };
    deps.memberUid = [r] {
        const auto& user = r->authViewModel().user();
        return user ? user->uid : QString();
    };
    deps.memberName = [r] {
        const auto& user = r->authViewModel().user();
        return user ? user->name : QString();
    };
    deps.shopName = [r] { return r->homeViewModel().displayShopName(); };
    deps.openOwnCredit = [r](QWidget* context) -> QCoro::Task<> {
        const auto& user = r->authViewModel().user();
        if (!user) co_return;
        co_await showVoucherCreditDialogDesktop(context, VoucherCreditScope::credit, false, user->uid, user->name,
                                                &adminUsersViewModel(*r), false);
    };
    return new CreateVoucherDesktopView(std::move(deps));
}

} // namespace qm
