/*
 * Wires voucher creation to the registry's services and builds the two user interfaces over it.
 * One static entry owns the view model and the services its callbacks point into, so the desktop
 * panel and the narrow screen work on the same view model, while each call for a panel or screen
 * makes a new widget. Most dependencies are passed as callbacks that read the router, shop, member
 * and credit when called, so a change of selection needs no rewiring. The entry serves one
 * registry at a time.
 */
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
#include "core/services/sales/reseller.h"
#include "core/services/vouchers/voucher_service.h"
#include "features/admin/view_desktop/voucher_credit_dialog.h"
#include "features/auth/viewmodel/auth_view_model.h"
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "features/create/view/create_voucher_view.h"
#include "features/create/view_desktop/create_voucher_desktop_view.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/home/viewmodel/home_view_model.h"
#include "features/plans/view_desktop/narrow_plan_screens.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "features/printer/view/print_history_view.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "features/printer/service/print_job_store.h"
#include "features/printer/viewmodel/pos_slip_settings_port.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/vouchers/service/voucher_card_settings.h"
#include "platform/cloud/cloud.h"

#include <QCoroSignal>
#include <QPointer>

namespace qm {

namespace create_voucher_entry_detail {
namespace {

// Owns the objects behind the plain pointers held by the view model's callbacks, the panels and
// the reseller loaders. Those pointers are good only while this entry keeps its contents.
struct Entry {
    AppRegistry* registry = nullptr;
    std::unique_ptr<VoucherService> vouchers;
    std::unique_ptr<VoucherCreditService> ledger;
    std::unique_ptr<ResellerService> resellers;
    std::unique_ptr<CreateVoucherViewModel> vm;
    std::unique_ptr<PrefsPosSlipSettings> slip;
};

// The entry of this registry (made again for another one).
Entry& createEntry(AppRegistry& registry) {
    // There is one slot, keyed by the registry's address. Asking for registry B after A destroys
    // A's view model and services, so references and widgets obtained for A must no longer be in
    // use. Only the voucher service is made here; the other members wait until a function needs
    // them.
    static Entry e;
    if (e.registry != &registry) {
        e = Entry{};
        e.registry = &registry;
        e.vouchers = std::make_unique<VoucherService>();
    }
    return e;
}

// Every discount type other than freeCount becomes percentage. All the numbers are copied
// whichever type applies, so a reader must look at `discount` first. The percentage is converted
// without scaling: 15 becomes 15.0, not 0.15.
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
std::function<QCoro::Task<QList<BatchReseller>>()> resellerLoader(AppRegistry& registry) {
    auto& e = createEntry(registry);
    AppRegistry* r = &registry;
    // The service is made once per entry and shared by the loaders of the panel and the screen.
    if (!e.resellers)
        e.resellers =
            std::make_unique<ResellerService>(cloud::Cloud::instance().documents(), [r]() -> std::optional<QString> {
                const auto& user = r->authViewModel().user();
                if (!user || user->email.isEmpty()) return std::nullopt;
                return user->email;
            });
    ResellerService* service = e.resellers.get();
    return [service]() -> QCoro::Task<QList<BatchReseller>> {
        // Read on each load, so a loader made earlier follows a change of router. With no router
        // the list is empty and the cloud is not asked.
        const QString routerId = planAccessRouterId();
        QList<BatchReseller> out;
        if (routerId.isEmpty()) co_return out;
        // A coroutine lambda's captures live in the lambda object, not in the coroutine. `service`
        // is therefore read before the first suspension, and only local variables are used after
        // it; keep it so when adding steps.
        const QList<Reseller> list = co_await service->fetchAll(routerId);
        for (const auto& x : list) out << batchResellerOf(x);
        co_return out;
    };
}

// Null when the registry has no router session, which callers must handle. The shared_ptr lets a
// caller hold the channel through a long operation even if the session lets go of it.
std::shared_ptr<CommandExecutorService> channelOf(AppRegistry* r) {
    RouterViewModel* routers = r->routerSession();
    return routers ? routers->channel() : nullptr;
}

} // namespace
} // namespace create_voucher_entry_detail

CreateVoucherViewModel& createVoucherViewModel(AppRegistry& registry) {
    auto& e = create_voucher_entry_detail::createEntry(registry);
    // Everything below runs once per entry. Later calls return the same view model, with its state
    // and connections.
    if (e.vm) return *e.vm;
    AppRegistry* r = &registry;
    auto& cloud = cloud::Cloud::instance();
    // Document store and accounts come from the cloud installed at this moment. Unlike the
    // callbacks below, the ledger does not look the cloud up again here.
    e.ledger = std::make_unique<VoucherCreditService>(cloud.documents(), cloud.accounts());
    VoucherCreditService* ledger = e.ledger.get();
    VoucherService* vouchers = e.vouchers.get();
    CreateVoucherViewModel::Services s;
    s.channel = [r] { return create_voucher_entry_detail::channelOf(r); };
    s.routerId = [] { return planAccessRouterId(); };
    // A missing shop becomes an empty string, just as a signed-out member gives an empty uid
    // below.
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
    // The rows and table name are taken by value, so they live in the coroutine until the insert
    // ends. The wrapper awaits the insert and passes no result on; an exception still reaches the
    // caller.
    s.saveVouchers = [vouchers](QList<Voucher> rows, QString table) -> QCoro::Task<> {
        co_await vouchers->insertBatch(std::move(rows), std::move(table));
    };
    s.reserveCredit = [ledger](CreditReserveRequest request) { return ledger->reserve(std::move(request)); };
    // Shop and member are arguments and not read from the session here, so a refund made after a
    // switch can still name those of the original reservation.
    s.refundCredit = [ledger](qint64 amount, QString batchId, QString note, QString shopId, QString uid) {
        return ledger->refund(amount, std::move(batchId), std::move(note), std::move(shopId), std::move(uid));
    };
    s.sales = &registry.salesPort();
    s.cards = &registry.voucherCardSettings();
    // Passed as a callback, so making the view model does not yet create the print recorder.
    s.history = [r] { return r->printHistoryRecorder(); };
    e.vm = std::make_unique<CreateVoucherViewModel>(std::move(s));
    // A batch held for the router is settled as soon as the router answers again.
    if (RouterViewModel* routers = r->routerSession())
        QObject::connect(&routers->session(), &RouterSession::connected, e.vm.get(),
                         &CreateVoucherViewModel::routerConnected);
    return *e.vm;
}

// Returns a new widget without a parent, which the caller has to own. The view model, plans,
// printer and slip settings behind it are shared and outlive the widget.
QWidget* makeCreateVoucherPanel(AppRegistry& registry) {
    AppRegistry* r = &registry;
    auto& e = create_voucher_entry_detail::createEntry(registry);
    // Only the desktop panel uses these slip settings, so they are made here and not with the view
    // model. They stay in the entry because the panel gets a plain pointer.
    if (!e.slip) e.slip = std::make_unique<PrefsPosSlipSettings>(SharedPrefsService::store());
    CreateVoucherPanelDeps deps;
    deps.vm = &createVoucherViewModel(registry);
    deps.plans = &registry.profileViewModel();
    deps.printer = &registry.usbPosPrintViewModel();
    deps.slipPort = e.slip.get();
    deps.loadResellers = create_voucher_entry_detail::resellerLoader(registry);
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
    // The member and credit are read when the dialog is opened, and nothing opens when signed out.
    // The members view model is also requested only then, so building the panel does not make it.
    deps.openOwnCredit = [r](QWidget* context) -> QCoro::Task<> {
        const auto& user = r->authViewModel().user();
        if (!user) co_return;
        co_await showVoucherCreditDialogDesktop(context, VoucherCreditScope::credit, false, user->uid, user->name,
                                                &adminUsersViewModel(*r), false);
    };
    return new CreateVoucherDesktopView(std::move(deps));
}

// Works on the same view model as the desktop panel, so the two share its state. The new frame has
// no parent and the caller has to own it.
QWidget* makeCreateVoucherScreen(AppRegistry& registry, std::function<void()> close) {
    AppRegistry* r = &registry;
    CreateVoucherScreenDeps deps;
    deps.vm = &createVoucherViewModel(registry);
    deps.plans = &registry.profileViewModel();
    deps.printer = &registry.usbPosPrintViewModel();
    deps.loadResellers = create_voucher_entry_detail::resellerLoader(registry);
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
    deps.close = std::move(close);
    // The desktop's printer is chosen, and its queue watched, in the create-voucher panel.
    deps.openPrinter = [] { DesktopOpenRequest::open(QStringLiteral("hotspot.createVoucher")); };
    // The history's dependencies are gathered at each opening, so its view model is not requested
    // until then. The ids are passed as functions and the standing and names as lambdas, which
    // lets an open history screen read current values.
    deps.openHistory = [r](QWidget* context) -> QCoro::Task<> {
        AuthViewModel* auth = &r->authViewModel();
        HomeViewModel* home = &r->homeViewModel();
        PrintHistoryNarrowDeps d;
        d.history = &r->printHistoryViewModel();
        d.cards = &r->voucherCardSettings();
        d.routerId = &AppRegistry::storedRouterId;
        d.shopId = &AppRegistry::storedShopId;
        d.isShopAdmin = [auth] { return auth->shopAdmin(); };
        d.memberName = [auth]() -> std::optional<QString> {
            if (!auth->user() || auth->user()->name.isEmpty()) return std::nullopt;
            return auth->user()->name;
        };
        d.shopName = [home] { return home->displayShopName(); };
        co_await PrintHistoryView::open(context, std::move(d));
    };
    deps.openOwnCredit = [r](QWidget* context) -> QCoro::Task<> {
        const auto& user = r->authViewModel().user();
        if (!user) co_return;
        co_await showVoucherCreditSheet(context, VoucherCreditScope::credit, false, user->uid, user->name,
                                        &adminUsersViewModel(*r), false);
    };
    deps.openPlanEditor = [r](QWidget* context) -> QCoro::Task<> {
        QPointer<QWidget> holder(context);
        auto* window = new DesktopPhoneFrame(new AddProfileScreen(r->profileViewModel(), std::nullopt));
        // Deletion on close is what ends the wait below. Without it, closing would only hide the
        // window, `destroyed` would not be emitted and the caller would stay suspended.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowModality(Qt::ApplicationModal);
        auto* screen = qobject_cast<AddProfileScreen*>(window->content());
        // The screen only reports that it is done; this turns the report into closing the whole
        // window, which leads to its deletion.
        QObject::connect(screen, &AddProfileScreen::closed, window, &QWidget::close);
        window->resize(DesktopPhoneFrame::kWidth + 40, 720);
        window->show();
        // Completes when the window is destroyed, whether the screen or the user closed it.
        // `window` and `screen` are dangling from here on, so no step that uses them may follow.
        co_await qCoro(window, &QObject::destroyed);
    };
    return new DesktopPhoneFrame(new CreateVoucherView(std::move(deps)));
}

} // namespace qm
