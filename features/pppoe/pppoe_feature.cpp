/*
 * Wires the PPPoE services, view models, dashboard tiles and panels together by registering a
 * factory for each with the feature entries. Router access, permissions and the clock reach the
 * view models as small functions or pointers in a deps struct, so they don't look anything up
 * themselves. The services are registered first, then the tiles and the view models that use them,
 * and last the panels, which are added only if there is a router session. The factories capture
 * the entries and scopes as plain pointers, so both must outlive whatever the factories create.
 */
#include "features/pppoe/pppoe_feature.h"

#include "core/desktop/dash/dash_tile_source.h"
#include "core/desktop/shell/feature_context.h"
#include "core/routeros/check_reads.h"
#include "core/services/enforcement/status_page_service.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "core/widgets/open/open_in_system.h"
#include "platform/cloud/cloud.h"
#include "features/pppoe/view_desktop/pppoe_dash_tiles.h"
#include "features/pppoe/service/pppoe_sale_service.h"
#include "features/pppoe/service/subscriber_directory_service.h"
#include "features/pppoe/view_desktop/pppoe_plans_desktop_view.h"
#include "features/pppoe/view_desktop/pppoe_sales_desktop_view.h"
#include "features/pppoe/view_desktop/pppoe_setup_desktop_view.h"
#include "features/pppoe/view_desktop/pppoe_subscribers_desktop_view.h"
#include "features/pppoe/view_desktop/status_page_ui.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"
#include "features/pppoe/viewmodel/pppoe_setup_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "features/vouchers/api/voucher_card_settings.h"

#include <QDesktopServices>
#include <QUrl>

namespace qm::pppoe_feature {

namespace {

// The status page service over the handle of the call.
PppoeStatusPageOps statusPageOps() {
    // Each operation is a coroutine that builds its own service. The router comes by value and the
    // service is a local, so both live in the coroutine frame across suspensions. The lambdas
    // capture nothing on purpose of need: captures would sit in the closure object and not in that
    // frame.
    PppoeStatusPageOps ops;
    ops.isolirNotice = [](BoundRouter router) -> QCoro::Task<IsolirNoticeState> {
        StatusPageService service(routerCommandsOf(router.channel()));
        // Awaited here and not handed on as a task, because returning the inner task directly
        // would destroy the service while the call still uses it.
        const IsolirNoticeState state = co_await service.isolirNotice();
        co_return state;
    };
    ops.ensureDenyAllLast = [](BoundRouter router) -> QCoro::Task<> {
        StatusPageService service(routerCommandsOf(router.channel()));
        co_await service.ensureDenyAllLast();
    };
    ops.write = [](BoundRouter router) -> QCoro::Task<StatusPageNetwork> {
        StatusPageService service(routerCommandsOf(router.channel()));
        const StatusPageNetwork network = co_await service.write();
        co_return network;
    };
    ops.remove = [](BoundRouter router) -> QCoro::Task<> {
        StatusPageService service(routerCommandsOf(router.channel()));
        co_await service.remove();
    };
    return ops;
}

StatusPageDialogKind dialogKindOf(PppoeSetupHooks::StatusPageAsk ask) {
    // There is no default label, so a compiler can warn when a new enumerator isn't handled.
    // editContact leaves the switch and shares the final return, which also covers a value outside
    // the enum.
    switch (ask) {
    case PppoeSetupHooks::StatusPageAsk::turnOn: return StatusPageDialogKind::turnOn;
    case PppoeSetupHooks::StatusPageAsk::turnOff: return StatusPageDialogKind::turnOff;
    case PppoeSetupHooks::StatusPageAsk::editContact: break;
    }
    return StatusPageDialogKind::editContact;
}

RouterSession& sessionFor(FeatureEntries* e, const char* typeName) { return e->sessionEntry<RouterSession>(typeName); }

} // namespace

// The subscribers, plans and payments over the router session, the payments and
// customer details kept in their own databases, the set-up of the service and
// the four PPPoE panels.
void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    // Copied out of the context, since the lambdas below can run after this function has returned
    // and must not refer to ctx.
    const std::function<cloud::Cloud&()> cloud = ctx.app.cloud;
    // Asks for the cloud each time the function is called. Registering the feature therefore
    // doesn't touch the cloud, and the two services receive the function itself, not a store.
    const std::function<cloud::DocumentStore&()> documents = [cloud]() -> cloud::DocumentStore& {
        return cloud().documents();
    };
    e->own<PppoeSaleService>(QString(),
                             [e, documents] { return std::make_unique<PppoeSaleService>(documents, e->get<Clock>()); });
    e->own<SubscriberDirectoryService>(
        QString(), [e, documents] { return std::make_unique<SubscriberDirectoryService>(documents, e->get<Clock>()); });
    // May be null. The permission functions below test it first and answer no when there are no
    // scopes.
    MembershipScopes* scopes = ctx.app.scopes;
    // The subscribers and payments on the dashboard.
    e->provideEach<seams::DashTiles>(seams::kDashTileSources, QStringLiteral("pppoe.1.subscribers"), [e] {
        return std::make_shared<PppoeSubscriberTiles>(&e->get<PppoeSubscriberViewModel>());
    });
    e->provideEach<seams::DashTiles>(seams::kDashTileSources, QStringLiteral("pppoe.2.sales"), [e] {
        return std::make_shared<PppoeSalesTiles>(&e->get<PppoeSalesViewModel>());
    });
    e->own<PppoeSubscriberViewModel>(QStringLiteral("PppoeSubscriberViewModel"), [e, scopes, cloud] {
        RouterSession* router = &sessionFor(e, "PppoeSubscriberViewModel");
        PppoeSubscriberDeps deps;
        // Binds anew at each call, so an operation gets its handle from the session as it is at
        // that moment, not as it was when the view model was built.
        deps.bind = [router] { return router->bind(); };
        deps.selection = router;
        deps.clock = &e->get<Clock>();
        deps.directory = &e->get<SubscriberDirectoryService>();
        deps.sales = &e->get<PppoeSaleService>();
        deps.can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        // Looked up per call, so a later sign-in or sign-out is noticed. No user, an empty address
        // and an exception all lead to the same result, none.
        deps.operatorEmail = [cloud]() -> std::optional<QString> {
            try {
                const auto user = cloud().accounts().currentUser();
                if (user && !user->email.isEmpty()) return user->email;
            } catch (...) {
                // No cloud: the payment is recorded without a seller.
            }
            return std::nullopt;
        };
        // The view model exists before the connection is made because it is the receiver: Qt drops
        // the connection when it is destroyed. Returning the unique_ptr moves the pointer, not the
        // object, so the connection stays good.
        auto vm = std::make_unique<PppoeSubscriberViewModel>(std::move(deps));
        // A switch empties the lists; they are read once the new router's channel is in place.
        QObject::connect(router, &RouterSession::changed, vm.get(), &PppoeSubscriberViewModel::routerReady);
        return vm;
    });
    e->own<PppoePlanViewModel>(QStringLiteral("PppoePlanViewModel"), [e, scopes] {
        RouterSession* router = &sessionFor(e, "PppoePlanViewModel");
        PppoePlanDeps deps;
        deps.bind = [router] { return router->bind(); };
        deps.selection = router;
        // Evaluated at each question, so a change of permissions takes effect without rebuilding
        // the view model.
        deps.can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        auto vm = std::make_unique<PppoePlanViewModel>(std::move(deps));
        // A switch empties the lists; they are read once the new router's channel is in place.
        QObject::connect(router, &RouterSession::changed, vm.get(), &PppoePlanViewModel::routerReady);
        return vm;
    });
    e->own<PppoeSetupViewModel>(QStringLiteral("PppoeSetupViewModel"), [e, scopes] {
        RouterSession* router = &sessionFor(e, "PppoeSetupViewModel");
        // The entries keep the switches alive and the function below captures a plain pointer to
        // them. A captured unique_ptr would make that lambda uncopyable, which std::function
        // doesn't accept.
        auto* flags =
            e->keep(std::make_unique<RouterFlagSwitches>(*router, e->get<RouterRepository>(), e->get<Clock>()));
        PppoeSetupDeps deps;
        deps.bind = [router] { return router->bind(); };
        deps.selection = router;
        deps.selectedRouter = [router] { return router->selectedRouter(); };
        deps.recordStatusPage = [flags](QString id, std::optional<QString> contact, bool enabled) {
            return flags->recordStatusPage(std::move(id), std::move(contact), enabled);
        };
        deps.statusPage = statusPageOps();
        deps.can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        auto vm = std::make_unique<PppoeSetupViewModel>(std::move(deps));
        // A switch empties the lists; they are read once the new router's channel is in place.
        QObject::connect(router, &RouterSession::changed, vm.get(), &PppoeSetupViewModel::routerReady);
        return vm;
    });
    e->own<PppoeSalesViewModel>(QStringLiteral("PppoeSalesViewModel"), [e] {
        RouterSession* router = &sessionFor(e, "PppoeSalesViewModel");
        PppoeSalesDeps deps;
        deps.store = &e->get<PppoeSaleService>();
        // Both functions read the selection when called, so they follow a change of router; with
        // none selected they give an empty text. Unlike the other three view models, this one gets
        // no permission function and no connection to the session's changed signal.
        deps.routerId = [router] { return router->selectedRouter() ? router->selectedRouter()->id : QString(); };
        deps.routerName = [router] { return router->selectedRouter() ? router->selectedRouter()->name : QString(); };
        deps.clock = &e->get<Clock>();
        deps.selection = router;
        return std::make_unique<PppoeSalesViewModel>(std::move(deps));
    });
    // Without a router session the panels are left out, while the registrations above remain in
    // place. A new panel belongs below this line, a new service above it.
    if (!e->find<RouterSession>()) return;
    // This panel works on two view models, subscribers and plans. The last argument is a function,
    // so the admin right is read when the view asks, and it is false without scopes.
    ctx.addPanel(QStringLiteral("pppoe.subscribers"), [e, scopes] {
        return new PppoeSubscribersDesktopView(e->get<PppoeSubscriberViewModel>(), e->get<PppoePlanViewModel>(),
                                               [scopes] { return scopes && scopes->shop.shopAdmin; });
    });
    ctx.addPanel(QStringLiteral("pppoe.plans"), [e] {
        // Passes a function for today's date and not the date itself, so a panel left open past
        // midnight can still get the right day.
        return new PppoePlansDesktopView(e->get<PppoePlanViewModel>(), [e] { return e->get<Clock>().now().date(); });
    });
    ctx.addPanel(QStringLiteral("pppoe.sales"), [e] {
        return new PppoeSalesDesktopView(e->get<PppoeSalesViewModel>(), [e] { return e->get<Clock>().now(); });
    });
    ctx.addPanel(QStringLiteral("pppoe.setup"), [e, scopes] {
        // The view receives its outside actions as functions. Only mayManage and writeSticker
        // capture anything, and what they capture are the scopes and entries pointers.
        PppoeSetupHooks hooks;
        hooks.mayManage = [scopes] { return scopes && scopes->can(ShopPermission::pppoeManage); };
        hooks.openFile = [](const QString& path) { return openWithSystem(QUrl::fromLocalFile(path)); };
        hooks.askStatusPage = [](QWidget* context, QString gateway, std::optional<QString> contact,
                                 PppoeSetupHooks::StatusPageAsk ask) {
            return showStatusPageDialog(context, std::move(gateway), std::move(contact), dialogKindOf(ask));
        };
        // The voucher card settings are looked up at each call with find, and the result is passed
        // on unchecked by this lambda; the gateway text is moved through, since the lambda owns
        // its copy.
        hooks.writeSticker = [e](QString gateway, bool sheet) {
            return writeStatusSticker(std::move(gateway), statusStickerFolder(e->find<VoucherCardSettings>()), sheet);
        };
        return new PppoeSetupDesktopView(e->get<PppoeSetupViewModel>(), std::move(hooks));
    });
}

} // namespace qm::pppoe_feature
