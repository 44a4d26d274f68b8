#include "app/app_main.h"

#include "app/my_app.h"
#include "app/probe/firestore_write_probe.h"
#include "app/registry/app_registry.h"
#include "app/registry/auth_rail_visibility.h"
#include "app/registry/installed_cloud_documents.h"
#include "app/registry/router_session_port.h"
#include "app/routes/app_router.h"
#include "app/startup/app_build.h"
#include "app/startup/app_startup.h"
#include "app/startup/startup_prompts.h"
#include "app/app_log.h"
#include "app/startup/startup_timing.h"
#include "core/desktop/language/language_choice.h"
#include "core/desktop/shell/desktop_shell.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/desktop/shell/placeholder_views.h"
#include "core/desktop/shell/stopped_action_toast.h"
#include "core/desktop/shell/terminal_target.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/router/service/router_enrolment.h"
#include "core/services/router/selected_router.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QPointer>
#include <QStackedWidget>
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

// The running package's version, without the build number.
QCoro::Task<QString> packageVersion() {
    const std::optional<QString> build = co_await AppBuild::load();
    if (!build) throw AppException(QStringLiteral("the build is not known"));
    co_return build->section(QLatin1Char('+'), 0, 0);
}

// The routes over the app's page router; `add` is left to the caller.
FeatureRoutes appRoutes() {
    FeatureRoutes routes;
    routes.go = [](QString path) { AppRouter::instance().go(path); };
    routes.replace = [](QString path, QVariantMap data) { AppRouter::instance().go(path, data); };
    routes.push = [](QString path, QVariantMap data) { AppRouter::instance().push(path, data); };
    routes.back = [] {
        auto& router = AppRouter::instance();
        if (!router.canGoBack()) return false;
        router.back();
        return true;
    };
    routes.currentPage = [] { return AppRouter::instance().currentPage(); };
    routes.pageParent = []() -> QWidget* { return AppRouter::instance().outlet(); };
    return routes;
}

// The app's own panel: the language.
void registerShellPanels(FeatureContext& ctx) {
    ctx.addPanel(QStringLiteral("language"), [] { return new LanguageDesktopView; });
}

} // namespace

// Every feature, once: a new feature adds its line here.
#define QM_FEATURES(X)                                                                                                 \
    X(home)                                                                                                            \
    X(auth)                                                                                                            \
    X(hotspot_theme)                                                                                                   \
    X(router)                                                                                                          \
    X(profile)                                                                                                         \
    X(plans)                                                                                                           \
    X(settings)                                                                                                        \
    X(lan)                                                                                                             \
    X(network)                                                                                                         \
    X(diagnose)                                                                                                        \
    X(dashboard)                                                                                                       \
    X(vouchers)                                                                                                        \
    X(slip)                                                                                                            \
    X(printer)                                                                                                         \
    X(users)                                                                                                           \
    X(admin)                                                                                                           \
    X(watchtower)                                                                                                      \
    X(create)                                                                                                          \
    X(pppoe)                                                                                                           \
    X(report)                                                                                                          \
    X(traffic)                                                                                                         \
    X(winbox)                                                                                                          \
    X(winbox_terminal)

#define QM_DECLARE_FEATURE(name)                                                                                       \
    namespace name##_feature {                                                                                         \
        void registerFeature(FeatureContext& ctx);                                                                     \
    }
QM_FEATURES(QM_DECLARE_FEATURE)
#undef QM_DECLARE_FEATURE

void registerFeatures(FeatureContext& ctx) {
    ctx.entries->provide<seams::PackageVersion>(seams::kPackageVersion, &packageVersion);
    registerShellPanels(ctx);
#define QM_REGISTER_FEATURE(name) name##_feature::registerFeature(ctx);
    QM_FEATURES(QM_REGISTER_FEATURE)
#undef QM_REGISTER_FEATURE
}

PanelRegistry railPanels(AppRegistry& registry) {
    PanelRegistry panels;
    FeatureContext ctx = registry.featureContext();
    ctx.routes = appRoutes();
    ctx.panels = &panels;
    registerFeatures(ctx);
    return panels;
}

namespace {

// The relay's hourly usage duty, while the relay is this computer.
void recordHourlyUsage(AppRegistry& registry) {
    try {
        if (SelectedRouter* routers = registry.entries().find<SelectedRouter>())
            AppStartup::recordHourlyUsage(*routers);
    } catch (...) {
        // No router session: there is no router to record.
    }
}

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
    StartupSteps steps;
    try {
        // A notice about the shop's files shows the window first, with the notice over it.
        co_await AppStartup::initialize(std::make_shared<DialogStartupPrompts>(view, shown));
        steps.done("start-up sequence");
    } catch (const StartupStopped&) {
        // The shop chose to quit at a notice: nothing more is started.
        qCDebug(lcApp).noquote() << QStringLiteral("AppStartup: the shop quit at a notice about its files");
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        co_return;
    } catch (...) {
        // A start-up failure is reported and shown on the start screen.
        const QString error = failureText(std::current_exception());
        reportAsyncError(AppStartup::kAsyncTag, error);
        if (guard) {
            auto* label = new WrappingLabel(QStringLiteral("Quillmeade could not start: ") + error);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            fillView(guard, label);
        }
        if (shown) shown();
        co_return;
    }
    // A first run's cloud store is made by its first use (a sign-in or a sign-up).
    const bool cloudOnFirstUse = !cloud::Cloud::hasInstance();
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
        // The router session reads the cloud's store once it needs it, not when it is made.
        auto documents = std::make_shared<InstalledCloudDocuments>();
        auto* r = new AppRegistry(Clock::system(), [documents](SaleTrackingSource& saleTracking) {
            return std::make_unique<RouterSessionPort>(*documents, Clock::system(), routerApiPort(), &saleTracking);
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
    steps.done("root registry");
    // The enrolment seams set by then reach the router enrolment the features make.
    registry->entries().lend<EnrolmentSeams>([] { return &enrolmentSeams(); });
    // An action a router switch stopped is told on the screen the shop sees then.
    if (SelectedRouter* selection = registry->entries().find<SelectedRouter>()) toastStoppedActions(*selection);
    // The features' pages and the rail's panels; the rail's view of the member's standing.
    static AuthRailVisibility* rail = [] {
        TrafficTrackingViewModel* traffic = nullptr;
        try {
            traffic = &registry->routerFlags().trafficTracking();
        } catch (...) {
            // No router session: the rail keeps the Data Usage entry.
        }
        return new AuthRailVisibility(registry->memberSession(), traffic);
    }();
    static PanelRegistry* panels = new PanelRegistry;
    FeatureContext ctx = registry->featureContext();
    ctx.routes = appRoutes();
    ctx.routes.add = [](QString path, PageFactory factory) {
        AppRouter::instance().registerPage(path, std::move(factory));
    };
    ctx.panels = panels;
    ctx.shell = [] { return new DesktopShell(rail, *panels); };
    registerFeatures(ctx);
    steps.done("features registered");
    recordHourlyUsage(*registry);
    LocaleController::instance().setLocale(SharedPrefsService::lang().value_or(QStringLiteral("en")));
    // Both language choices go through the shop session, which stores the choice.
    setLanguageSwitcher([](const QString& code) { registry->shopSession().switchLanguage(code); });
    steps.done("language");
    auto* app = new MyApp;
    fillView(guard, app);
    steps.done("application object");
    AppRouter::instance().setOutlet(app->outlet());
    AppRouter::instance().go(AppRouter::firstLocation());
    steps.done("first page");
    if (shown) shown();
    if (cloudOnFirstUse) AppStartup::whenCloudOpens([] { recordHourlyUsage(*registry); });
}

} // namespace qm
