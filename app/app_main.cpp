#include "app/app_main.h"

#include "features/router/service/router_enrolment.h"
#include "features/router/view_desktop/enrolment_desktop_views.h"

#include "app/my_app.h"
#include "app/probe/firestore_write_probe.h"
#include "app/registry/admin_users_entry.h"
#include "app/registry/app_registry.h"
#include "app/registry/create_voucher_entry.h"
#include "app/registry/auth_rail_visibility.h"
#include "app/registry/print_history_entry.h"
#include "app/registry/router_session_port.h"
#include "app/routes/app_router.h"
#include "app/startup/app_build.h"
#include "app/startup/app_startup.h"
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/language/language_choice.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/shell/desktop_shell.h"
#include "core/desktop/theme/desktop_theme.h"
#include "features/admin/viewmodel/admin_users_view_model.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/dashboard/view_desktop/dashboard_desktop_view.h"
#include "features/dashboard/view_desktop/router_auto_upgrade_gate.h"
#include "core/desktop/shell/placeholder_views.h"
#include "features/report/view_desktop/reports_desktop_view.h"
#include "features/report/view_desktop/resellers_desktop_view.h"
#include "features/report/view_desktop/sales_desktop_view.h"
#include "core/services/membership/shop_permission.h"
#include "core/desktop/shell/terminal_target.h"
#include "features/admin/view_desktop/admin_users_desktop_view.h"
#include "features/auth/view_desktop/register_auth_pages.h"
#include "features/profile/view_desktop/account_profile_desktop_view.h"
#include "features/profile/view_desktop/device_reset_dialog.h"
#include "features/plans/view_desktop/hotspot_plans_desktop_view.h"
#include "features/users/view/expired_users_view.h"
#include "features/users/view_desktop/active_users_desktop_view.h"
#include "features/users/view_desktop/expired_users_desktop_view.h"
#include "features/users/view_desktop/hotspot_accounts_views.h"
#include "features/users/view_desktop/wifi_door_desktop_view.h"
#include "features/users/view_desktop/voucher_check_desktop_view.h"
#include "features/vouchers/view_desktop/voucher_bucket_desktop_view.h"
#include "features/plans/view_desktop/narrow_plan_screens.h"
#include "features/profile/view_desktop/register_profile_pages.h"
#include "features/router/view_desktop/change_router_password_desktop_view.h"
#include "features/router/view_desktop/change_router_password_dialog.h"
#include "features/settings/view_desktop/register_settings_pages.h"
#include "features/settings/view_desktop/sale_tracking_desktop_view.h"
#include "features/settings/view_desktop/router_clock_views.h"
#include "features/settings/view_desktop/software_version_desktop_view.h"
#include "features/settings/viewmodel/diagnose_view_model.h"
#include "features/settings/viewmodel/software_version_view_model.h"
#include "core/services/log/desktop_log.h"
#include "core/utils/app_exception.h"
#include "features/router/view_desktop/register_router_pages.h"
#include "features/router/view_desktop/router_select_desktop_view.h"
#include "features/router/viewmodel/router_view_model.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/widgets/toast/app_toast.h"
#include "core/utils/async.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace qm {

namespace {

QStringList& args() {
    static QStringList a;
    return a;
}

quint16& routerApiPort() {
    static quint16 port = 8728;
    return port;
}

EnrolmentSeams& enrolmentSeams() {
    static EnrolmentSeams seams;
    return seams;
}

void goTo(QString path) { AppRouter::instance().go(path); }

// The running package's version, without the build number.
QCoro::Task<QString> packageVersion() {
    const std::optional<QString> build = co_await AppBuild::load();
    if (!build) throw AppException(QStringLiteral("the build is not known"));
    co_return build->section(QLatin1Char('+'), 0, 0);
}

// The version page's state, made once and kept for the run.
SoftwareVersionViewModel& softwareVersion() {
    static SoftwareVersionViewModel vm(&packageVersion,
                                       SoftwareVersionViewModel::documentFrom(cloud::Cloud::instance().documents()));
    return vm;
}

// The settings hub's router-side switches, worded as the hub shows them.
QCoro::Task<RouterSwitchOutcome> lockoutSwitch(RouterFlagSwitches* flags, bool value) {
    const bool ok = co_await flags->setLockoutEnabled(value);
    co_return RouterSwitchOutcome{ok, flags->lockoutNotice()};
}

QCoro::Task<RouterSwitchOutcome> sharingSwitch(RouterFlagSwitches* flags, bool value) {
    const bool ok = co_await flags->setBlockRouterSharing(value);
    co_return RouterSwitchOutcome{ok, flags->sharingMessage()};
}

// The sale-tracking flag of the create-voucher and members view models, each
// when the registry holds one, both at once.
QCoro::Task<> refreshSaleFlagsOf(AppRegistry* r) {
    std::optional<QCoro::Task<>> create;
    std::optional<QCoro::Task<>> members;
    if (r->made().contains(QStringLiteral("CreateVoucherViewModel")))
        create.emplace(createVoucherViewModel(*r).refreshSaleTracking());
    if (r->made().contains(QStringLiteral("AdminUsersViewModel")))
        members.emplace(adminUsersViewModel(*r).refreshSaleTracking());
    if (create) co_await std::move(*create);
    if (members) co_await std::move(*members);
}

} // namespace

// The rail's panels that are built so far; the other entries show their placeholder.
PanelRegistry railPanels(AppRegistry& registry) {
    PanelRegistry panels;
    AppRegistry* r = &registry;
    panels.add(QStringLiteral("account"), [r] { return new AccountProfileDesktopView(r->authViewModel(), goTo); });
    panels.add(QStringLiteral("shops.myShops"),
               [r] { return makeMyShopsPanel(goTo, r->authViewModel(), r->homeViewModel(), r->routerSession()); });
    if (RouterViewModel* routers = registry.routerSession()) {
        panels.add(QStringLiteral("shops.routers"), [r, routers] {
            RouterNavigation nav{goTo, [](QString path, QVariantMap data) { AppRouter::instance().push(path, data); }};
            return new RouterSelectDesktopView(*routers, r->homeViewModel(), r->authViewModel(), nav);
        });
        panels.add(QStringLiteral("admin.routerPassword"),
                   [routers] { return new ChangeRouterPasswordDesktopView(*routers); });
        panels.add(QStringLiteral("admin.routerClock"), [routers] { return new RouterClockDesktopView(*routers); });
        panels.add(QStringLiteral("hotspot.plans"), [r] { return new HotspotPlansDesktopView(r->profileViewModel()); });
        panels.add(QStringLiteral("hotspot.createVoucher"), [r] { return makeCreateVoucherPanel(*r); });
        panels.add(QStringLiteral("hotspot.vouchers"),
                   [r] { return new VoucherBucketDesktopView(r->vouchersViewModel(), r->voucherBucketViewModel()); });
        panels.add(QStringLiteral("dashboard"), [r, routers] {
            DashboardDeps deps;
            deps.home = &r->homeViewModel();
            deps.routers = routers;
            deps.trafficTracking = &r->trafficTrackingViewModel();
            deps.saleTracking = &r->saleTrackingViewModel();
            deps.activeUsers = &r->activeUsersViewModel();
            deps.sales = &r->salesViewModel();
            deps.vouchers = &r->vouchersViewModel();
            deps.expiredUsers = &r->expiredUsersViewModel();
            deps.pppoeSubscribers = &r->pppoeSubscriberViewModel();
            deps.pppoeSales = &r->pppoeSalesViewModel();
            deps.mayAdminRouter = [] { return ShopPermissionScope::can(ShopPermission::routerAdmin); };
            deps.go = goTo;
            deps.resetDevice = [r](QWidget* context) {
                detach(confirmDeviceResetDesktop(context, &r->authViewModel(),
                                                 [] { AppRouter::instance().go(QStringLiteral("/signup")); }),
                       QStringLiteral("DEVICE RESET"));
            };
            return new DashboardDesktopView(std::move(deps));
        });
        panels.add(QStringLiteral("hotspot.sales"), [r] { return new SalesDesktopView(r->salesViewModel()); });
        panels.add(QStringLiteral("hotspot.reseller"),
                   [r] { return new ResellersDesktopView(r->resellerViewModel()); });
        panels.add(QStringLiteral("hotspot.saleTracking"), [r] {
            SaleTrackingPanelHooks hooks;
            hooks.invalidateFlag = [r](QString routerId) { r->salesService().invalidateFlag(routerId); };
            hooks.refreshOthers = [r] { return refreshSaleFlagsOf(r); };
            hooks.openDiagnostics = [] { DesktopOpenRequest::open(QStringLiteral("diagnostics")); };
            return new SaleTrackingDesktopView(r->saleTrackingViewModel(), hooks);
        });
        panels.add(QStringLiteral("hotspot.reports"), [r] {
            return new ReportsDesktopView(r->reportViewModel(),
                                          [] { return ShopPermissionScope::can(ShopPermission::salesView); });
        });
        panels.add(QStringLiteral("hotspot.checkVoucher"),
                   [r] { return new VoucherCheckDesktopView(r->voucherCheckViewModel()); });
        panels.add(QStringLiteral("hotspot.printHistory"),
                   [r] { return new PrintHistoryDesktopView(printHistoryDesktopDeps(*r)); });
        panels.add(QStringLiteral("hotspot.activeUsers"),
                   [r] { return new ActiveUsersDesktopView(r->activeUsersViewModel()); });
        panels.add(QStringLiteral("hotspot.expired"),
                   [r] { return new ExpiredUsersDesktopView(r->expiredUsersViewModel()); });
        panels.add(QStringLiteral("hotspot.advancedUsers"),
                   [r] { return new AdvancedUsersDesktopView(r->advancedUserViewmodel()); });
        panels.add(QStringLiteral("hotspot.vvip"), [r] { return new VvipDesktopView(r->vvipViewModel()); });
        panels.add(QStringLiteral("hotspot.wifiDoor"),
                   [r] { return new WifiDoorDesktopView(r->wifiDoorViewModel(), r->profileViewModel()); });
        // The terminal itself is not built yet; without a router it says so.
        panels.add(QStringLiteral("terminal"), [routers]() -> QWidget* {
            if (!routers->selectedRouter()) return new NoRouterSelectedView;
            return new PanelPlaceholder("railTerminal", QStringLiteral("terminal"));
        });
    }
    panels.add(QStringLiteral("userAccounts"),
               [r] { return new AdminUsersDesktopView(adminUsersViewModel(*r), adminScreenHooks(*r, goTo)); });
    panels.add(QStringLiteral("language"), [] { return new LanguageDesktopView; });
    panels.add(QStringLiteral("softwareVersion"), [] {
        return new SoftwareVersionDesktopView(softwareVersion(), [] { return DesktopLog::openFolder(); });
    });
    return panels;
}

namespace {

void fillView(QWidget* view, QWidget* content) {
    auto* layout = view->layout();
    if (!layout) {
        layout = new QVBoxLayout(view);
        layout->setContentsMargins(DesktopTheme::noMargins);
    }
    layout->addWidget(content);
}

} // namespace

const QStringList& moduleArguments() { return args(); }

void setRouterApiPort(quint16 port) { routerApiPort() = port; }

void setEnrolmentSeams(EnrolmentSeams seams) { enrolmentSeams() = std::move(seams); }

QCoro::Task<> appMain(QStringList arguments, QWidget* view, std::function<void()> shown) {
    args() = arguments;
    QPointer<QWidget> guard(view);
    try {
        co_await AppStartup::initialize();
    } catch (...) {
        const QString error = exceptionText(std::current_exception());
        reportAsyncError(AppStartup::kAsyncTag, error);
        if (guard) {
            auto* label = new QLabel(QStringLiteral("Quillmeade could not start: ") + error);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignCenter);
            fillView(guard, label);
        }
        if (shown) shown();
        co_return;
    }
    detach([]() -> QCoro::Task<> { co_await AppBuild::load(); }(), AppStartup::kAsyncTag);
    if (FirestoreWriteProbe::requested()) {
        FirestoreWriteProbe probe;
        if (FirestoreWriteProbe::cleanupOnly())
            co_await probe.cleanup();
        else
            co_await probe.run();
        FirestoreWriteProbe::hardExit();
    }
    if (!guard) co_return;
    // The registry lives for the whole run.
    static AppRegistry* registry = [] {
        auto* r = new AppRegistry(Clock::system(), [](SaleTrackingSource& saleTracking) {
            return std::make_unique<RouterSessionPort>(cloud::Cloud::instance().documents(), Clock::system(),
                                                       routerApiPort(), &saleTracking);
        });
        r->goToLogin = [] { AppRouter::instance().go(QStringLiteral("/login")); };
        r->onForcedLogout = [](std::optional<QString> reason) {
            AppRouter::instance().go(QStringLiteral("/login"));
            // The reason the session ended, on the sign-in page.
            if (reason && !reason->isEmpty()) {
                if (QWidget* page = AppRouter::instance().currentPage()) showFloatingSnackBar(page, *reason);
            }
        };
        r->build();
        return r;
    }();
    // The dashboard route shows the desktop shell over the member's standing.
    static AuthRailVisibility* rail = new AuthRailVisibility(registry->authViewModel());
    static PanelRegistry* panels = new PanelRegistry(railPanels(*registry));
    AppRouter::instance().registerPage(QStringLiteral("/dashboard"), [](const QVariantMap&) -> QWidget* {
        auto* shell = new DesktopShell(rail, *panels);
        RouterViewModel* routers = registry->routerSession();
        if (!routers) return shell;
        // The dashboard-entry upgrade around it (inert while no
        // diagnostics checker is set).
        return new RouterAutoUpgradeGate(&registry->homeViewModel(), routers, shell);
    });
    registerAuthPages(
        [](QString path, AuthPageFactory factory) { AppRouter::instance().registerPage(path, std::move(factory)); },
        [](QString path) { AppRouter::instance().go(path); }, registry->authViewModel(),
        [](QString path) { AppRouter::instance().push(path); },
        [] {
            auto& router = AppRouter::instance();
            if (!router.canGoBack()) return false;
            router.back();
            return true;
        },
        &confirmDeviceResetDesktop);
    // The router start page and the router list, over the app's router session.
    if (auto* port = dynamic_cast<RouterSessionPort*>(&registry->routerViewModel())) {
        registerRouterPages(
            [](QString path, RouterPageFactory factory) {
                AppRouter::instance().registerPage(path, std::move(factory));
            },
            [](QString path) { AppRouter::instance().go(path); }, port->viewModel(), registry->homeViewModel(),
            registry->authViewModel(), [](QString path, QVariantMap data) { AppRouter::instance().push(path, data); });
        // Discovery, the add-router form and basic set-up, over the same session.
        auto* enrolment =
            new RouterEnrolment(port->viewModel(), port->repository(), enrolmentSeams(), QCoreApplication::instance());
        RouterNavigation nav{[](QString path) { AppRouter::instance().go(path); },
                             [](QString path, QVariantMap data) { AppRouter::instance().push(path, data); }};
        registerEnrolmentPages(
            [](QString path, RouterPageFactory factory) {
                AppRouter::instance().registerPage(path, std::move(factory));
            },
            *enrolment, registry->homeViewModel(), nav);
    }
    // The up-to-date runs (the dashboard's entry gate among them) check and
    // repair the router through the diagnostics model.
    if (RouterViewModel* routers = registry->routerSession()) {
        routers->setCheckerFactory([routers](const std::optional<RouterModel>& forRouter, bool lean) {
            return std::static_pointer_cast<DiagnoseChecker>(
                std::make_shared<DiagnoseViewModel>(*routers, forRouter, lean));
        });
    }
    // The settings hub; its flag view models are made when the page is first built.
    if (RouterViewModel* routers = registry->routerSession()) {
        SettingsHooks hooks;
        if (auto* port = dynamic_cast<RouterSessionPort*>(&registry->routerViewModel())) {
            auto* flags = new RouterFlagSwitches(
                port->session(), port->repository(), Clock::system(),
                [] { return EnrolmentSettings::current().upstreamDnsServers; }, QCoreApplication::instance());
            hooks.lockoutBusy = [flags] { return flags->lockoutBusy(); };
            hooks.sharingBusy = [flags] { return flags->sharingBusy(); };
            hooks.setLockoutEnabled = [flags](bool value) { return lockoutSwitch(flags, value); };
            hooks.setBlockRouterSharing = [flags](bool value) { return sharingSwitch(flags, value); };
        }
        hooks.changeRouterPassword = [routers](QWidget* context, RouterModel router) {
            detach(showChangeRouterPasswordDialog(context, *routers, std::move(router)), QStringLiteral("Settings"));
        };
        registerSettingsPages(
            [](QString path, SettingsPageFactory factory) {
                AppRouter::instance().registerPage(path, std::move(factory));
            },
            [routers] {
                return SettingsViewDeps{&registry->authViewModel(), routers, &registry->homeViewModel(),
                                        &registry->saleTrackingViewModel(), &registry->trafficTrackingViewModel()};
            },
            [](const QString& path) -> QWidget* {
                AppRouter::instance().push(path);
                return AppRouter::instance().currentPage();
            },
            hooks);
    }
    AppRouter::instance().registerPage(QStringLiteral("/software-version"), [](const QVariantMap&) -> QWidget* {
        return new SoftwareVersionDesktopView(softwareVersion(), [] { return DesktopLog::openFolder(); });
    });
    // The narrow router clock screen.
    if (RouterViewModel* routers = registry->routerSession()) {
        AppRouter::instance().registerPage(QStringLiteral("/router-clock"), [routers](const QVariantMap&) -> QWidget* {
            return new DesktopPhoneFrame(new RouterClockView(*routers, [] { AppRouter::instance().back(); }));
        });
    }
    // The narrow create-voucher screen, over the app-wide voucher creation.
    if (registry->routerSession()) {
        AppRouter::instance().registerPage(QStringLiteral("/create-voucher"), [](const QVariantMap&) -> QWidget* {
            return makeCreateVoucherScreen(*registry, [] {
                auto& router = AppRouter::instance();
                if (router.canGoBack())
                    router.back();
                else
                    router.go(QStringLiteral("/dashboard"));
            });
        });
    }
    // The narrow plan screens, over the registry's plan service.
    if (registry->routerSession()) {
        registerPlanPages(
            [](QString path, std::function<QWidget*(const QVariantMap&)> factory) {
                AppRouter::instance().registerPage(path, std::move(factory));
            },
            [] { return &registry->profileViewModel(); },
            [] {
                auto& router = AppRouter::instance();
                if (router.canGoBack()) router.back();
            });
    }
    if (registry->routerSession())
        registerExpiredUsersPage(
            [](QString path, std::function<QWidget*(const QVariantMap&)> factory) {
                AppRouter::instance().registerPage(path, std::move(factory));
            },
            [] { return &registry->expiredUsersViewModel(); });
    registerProfilePages(
        [](QString path, ProfilePageFactory factory) { AppRouter::instance().registerPage(path, std::move(factory)); },
        [](QString path) { AppRouter::instance().go(path); }, registry->authViewModel(), registry->homeViewModel(),
        registry->routerSession());
    LocaleController::instance().setLocale(SharedPrefsService::lang().value_or(QStringLiteral("en")));
    // Both language choices go through the shop session, which stores the choice.
    setLanguageSwitcher([](const QString& code) { registry->homeViewModel().switchLanguage(code); });
    auto* app = new MyApp;
    fillView(guard, app);
    AppRouter::instance().setOutlet(app->outlet());
    AppRouter::instance().go(AppRouter::firstLocation());
    if (shown) shown();
}

} // namespace qm
