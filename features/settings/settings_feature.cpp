#include "features/settings/settings_feature.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/membership_scopes.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/services/log/desktop_log.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/services/ssh/router_host_key_record.h"
#include "core/services/sales/sales_service.h"
#include "features/auth/api/member_session.h"
#include "features/home/api/shop_session.h"
#include "core/services/router/router_session_control.h"
#include "core/services/router/router_upgrade_records.h"
#include "features/router/api/auto_delete_interval_store.h"
#include "features/router/api/router_plan_scripts.h"
#include "features/router/api/router_tunnel_check.h"
#include "features/settings/diagnose_feature.h"
#include "features/settings/lan_feature.h"
#include "features/settings/service/ssh_undo_file_store.h"
#include "platform/credentials/credential_store.h"
#include "features/settings/rented_ports_feature.h"
#include "features/settings/network_map_feature.h"
#include "features/settings/service/lan_hotspot_port_roles.h"
#include "features/settings/view_desktop/register_settings_pages.h"
#include "features/settings/view_desktop/router_clock_views.h"
#include "features/settings/view_desktop/sale_tracking_desktop_view.h"
#include "features/settings/view_desktop/software_version_desktop_view.h"
#include "features/settings/view_desktop/wifi_desktop_view.h"
#include "features/settings/view_desktop/hotspot_servers_desktop_view.h"
#include "features/settings/viewmodel/hotspot_servers_view_model.h"
#include "features/settings/viewmodel/lan_management_view_model.h"
#include "features/settings/view/wifi_settings_view.h"
#include "features/settings/view/hotspot_servers_view.h"
#include "features/settings/viewmodel/wifi_view_model.h"
#include "features/settings/viewmodel/diagnose_view_model.h"
#include "features/hotspot_theme/api/hotspot_theme_seams.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "features/settings/viewmodel/router_flag_view_model.h"
#include "features/settings/viewmodel/software_version_view_model.h"
#include "features/settings/widgets/traffic_tracking_confirm.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "platform/cloud/cloud.h"

namespace qm::settings_feature {

namespace {

// The settings hub's router-side switches, worded as the hub shows them.
QCoro::Task<RouterSwitchOutcome> lockoutSwitch(RouterFlagSwitches* flags, bool value) {
    const bool ok = co_await flags->setLockoutEnabled(value);
    co_return RouterSwitchOutcome{ok, flags->lockoutNotice()};
}

QCoro::Task<RouterSwitchOutcome> sharingSwitch(RouterFlagSwitches* flags, bool value) {
    const bool ok = co_await flags->setBlockRouterSharing(value);
    co_return RouterSwitchOutcome{ok, flags->sharingMessage()};
}

// The other features' sale-tracking flags, all at once.
QCoro::Task<> refreshSaleFlags(const FeatureEntries* e) {
    std::vector<QCoro::Task<>> runs;
    for (const auto& refresh : e->each<seams::RefreshSaleFlag>(seams::kRefreshSaleFlag)) runs.push_back(refresh());
    for (auto& run : runs) co_await std::move(run);
}

// The narrow data-usage confirmation, for a hook that shows its own outcome.
QCoro::Task<> confirmTrafficSwitch(QWidget* context, RouterFlagViewModel* viewModel, bool value) {
    co_await confirmTrafficTracking(context, viewModel, value);
}

// The undo record's seams: the router's SSH store, the signed-in e-mail and the package version.
DiagnoseUndoSeams diagnoseUndoSeams(FeatureEntries* e) {
    DiagnoseUndoSeams seams;
    CredentialStore* credentials = e->keep(std::make_unique<KeychainCredentialStore>());
    RouterSession* session = e->find<RouterSession>();
    RouterRepository* repository = e->find<RouterRepository>();
    seams.openStore = [credentials, session, repository](RouterModel router,
                                                         Clock& clock) -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
        ThemeTransportSeams transport;
        transport.clock = &clock;
        transport.credentials = credentials;
        RouterHostKeyPin pin = recordedHostKeyPin(router, session, repository);
        std::unique_ptr<UndoFileStore> store =
            co_await SshUndoFileStore::connect(std::move(router), std::move(pin), transport, clock);
        co_return store;
    };
    const auto email = e->seam<seams::MemberEmail>(seams::kMemberEmail);
    seams.whoAmI = [email] { return email().value_or(QString()); };
    seams.appVersion = e->seam<seams::PackageVersion>(seams::kPackageVersion);
    return seams;
}

// The login-page step's seams: a fresh theme view model and the device preferences.
DiagnoseThemeSeams diagnoseThemeSeams(FeatureEntries* e, SharedPrefs* prefs) {
    DiagnoseThemeSeams seams;
    const auto fresh = e->seam<seams::FreshThemeViewModel>(seams::kFreshThemeViewModel);
    seams.makeTheme = [fresh] { return fresh(); };
    seams.prefs = [prefs]() -> PreferencesStore* { return prefs && prefs->isOpen() ? &prefs->store() : nullptr; };
    return seams;
}

// The router feature's faces the diagnostics take, as the registry lends them.
DiagnoseRouterFaces diagnoseFaces(FeatureEntries& e) {
    DiagnoseRouterFaces faces;
    faces.selection = e.find<SelectedRouter>();
    faces.control = e.find<RouterSessionControl>();
    faces.records = e.find<RouterUpgradeRecords>();
    faces.plans = e.find<RouterPlanScripts>();
    faces.tunnel = e.find<RouterTunnelReads>();
    faces.autoDelete = e.find<AutoDeleteIntervalStore>();
    return faces;
}

void registerDiagnose(FeatureContext& ctx, DiagnoseRouterFaces routers, UpgradeWriting writing) {
    FeatureEntries* e = ctx.entries;
    const MembershipScopes* scopes = ctx.app.scopes;
    SharedPrefs* prefs = ctx.app.prefs;
    e->own<std::shared_ptr<DiagnoseViewModel>>(
        QStringLiteral("DiagnoseViewModel"), [e, routers, scopes, writing, prefs] {
            return std::make_unique<std::shared_ptr<DiagnoseViewModel>>(
                DiagnoseViewModel::appWide(routers, scopes ? *scopes : signedOutScopes(), writing, diagnoseUndoSeams(e),
                                           diagnoseThemeSeams(e, prefs)));
        });
}

} // namespace

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const FeatureRoutes routes = ctx.routes;
    // The version page's state, made once and kept for the run.
    e->own<SoftwareVersionViewModel>({}, [e, app = ctx.app] {
        return std::make_unique<SoftwareVersionViewModel>(
            e->seam<seams::PackageVersion>(seams::kPackageVersion),
            SoftwareVersionViewModel::documentFrom(app.cloud().documents()), SoftwareVersionViewModel::Opener{},
            DownloadPageSetting::address(*app.prefs));
    });
    ctx.addPanel(QStringLiteral("softwareVersion"), [e] {
        return new SoftwareVersionDesktopView(e->get<SoftwareVersionViewModel>(),
                                              [] { return DesktopLog::openFolder(); });
    });
    ctx.addPage(QStringLiteral("/software-version"), [e](const QVariantMap&) -> QWidget* {
        return new SoftwareVersionDesktopView(e->get<SoftwareVersionViewModel>(),
                                              [] { return DesktopLog::openFolder(); });
    });
    registerLanManagement(ctx);
    registerRentedPorts(ctx);
    SelectedRouter* selection = e->find<SelectedRouter>();
    if (!selection) return;
    const MembershipScopes* scopes = ctx.app.scopes;
    ctx.addPanel(QStringLiteral("admin.routerClock"),
                 [selection, scopes] { return new RouterClockDesktopView(*selection, scopes->shop); });
    // The router's own Wi-Fi: one view model for the run, a panel and a narrow screen.
    e->own<WifiViewModel>(QStringLiteral("WifiViewModel"),
                          [selection] { return std::make_unique<WifiViewModel>(*selection); });
    ctx.addPanel(QStringLiteral("wifi"), [e] { return new WifiDesktopView(e->get<WifiViewModel>()); });
    ctx.addPage(QStringLiteral("/wifi"), [e, routes](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(new WifiSettingsView(e->get<WifiViewModel>(), [routes] { routes.back(); }));
    });
    // The extra hotspots: one view model for the run (it reads its list at once), and the panel.
    // Its ports move through LAN management's role change.
    e->own<HotspotServersViewModel>(QStringLiteral("HotspotServersViewModel"), [e, selection] {
        auto* roles = e->keep(std::make_unique<LanHotspotPortRoles>(e->get<LanManagementViewModel>()));
        return std::make_unique<HotspotServersViewModel>(
            *selection, roles, [] { return EnrolmentSettings::current().hotspotPortalDnsName; });
    });
    ctx.addPanel(QStringLiteral("hotspotServers"),
                 [e] { return new HotspotServersDesktopView(e->get<HotspotServersViewModel>()); });
    ctx.addPage(QStringLiteral("/hotspot-servers"), [e, routes](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(
            new HotspotServersView(e->get<HotspotServersViewModel>(), [routes] { routes.back(); }));
    });
    registerNetworkMap(ctx, *selection);
    ctx.addPanel(QStringLiteral("hotspot.saleTracking"), [e] {
        SaleTrackingPanelHooks hooks;
        hooks.invalidateFlag = [e](QString routerId) { e->get<SalesService>().invalidateFlag(routerId); };
        hooks.refreshOthers = [e] { return refreshSaleFlags(e); };
        hooks.openDiagnostics = [] { DesktopOpenRequest::open(QStringLiteral("diagnostics")); };
        return new SaleTrackingDesktopView(e->get<SaleTrackingViewModel>(), hooks);
    });
    // The up-to-date runs (the dashboard's entry gate among them) check and
    // repair the router through the diagnostics engine.
    const UpgradeWriting* writing = e->find<UpgradeWriting>();
    const UpgradeWriting shared = writing ? *writing : UpgradeWriting();
    const DiagnoseThemeSeams theme = diagnoseThemeSeams(e, ctx.app.prefs);
    const DiagnoseRouterFaces routers = diagnoseFaces(*e);
    if (RouterSession* session = e->find<RouterSession>())
        // Every run that writes keeps its undo record in the same store.
        session->setCheckerFactory([routers, shared, theme, undo = diagnoseUndoSeams(e)](
                                       const std::optional<RouterModel>& forRouter, bool lean) {
            auto engine = std::make_shared<DiagnoseEngine>(diagnoseRouterLink(routers), forRouter, lean);
            engine->setWriting(shared);
            engine->setLookSeams(diagnoseLookSeams(theme));
            engine->setUndoSeams(undo);
            return std::static_pointer_cast<DiagnoseChecker>(engine);
        });
    // The one diagnostics model both diagnose screens use.
    registerDiagnose(ctx, routers, shared);
    // The settings hub; its flag view models are made when the page is first built.
    SettingsHooks hooks;
    RouterFlagSwitches* flagSwitches = nullptr;
    if (RouterSession* session = e->find<RouterSession>()) {
        auto* flags =
            e->keep(std::make_unique<RouterFlagSwitches>(*session, e->get<RouterRepository>(), Clock::system(), [] {
                return EnrolmentSettings::current().upstreamDnsServers;
            }));
        hooks.lockoutBusy = [flags] { return flags->lockoutBusy(); };
        hooks.sharingBusy = [flags] { return flags->sharingBusy(); };
        hooks.setLockoutEnabled = [flags](bool value) { return lockoutSwitch(flags, value); };
        hooks.setBlockRouterSharing = [flags](bool value) { return sharingSwitch(flags, value); };
        flagSwitches = flags;
    }
    registerDiagnoseScreens(ctx, *selection, flagSwitches);
    hooks.changeRouterPassword = e->seam<seams::ChangeRouterPassword>(seams::kChangeRouterPassword);
    hooks.confirmTrafficTracking = [e](QWidget* context, bool value) {
        detach(confirmTrafficSwitch(context, &e->get<TrafficTrackingViewModel>(), value),
               QStringLiteral("TrafficTrackingViewModel"));
    };
    registerSettingsPages(
        ctx.pageSink(),
        [e, selection] {
            return SettingsViewDeps{&e->get<MemberSession>(), selection, &e->get<ShopSession>(),
                                    &e->get<SaleTrackingViewModel>(), &e->get<TrafficTrackingViewModel>()};
        },
        [routes](const QString& path) -> QWidget* {
            routes.push(path, {});
            return routes.currentPage();
        },
        hooks);
    // The narrow router clock screen.
    ctx.addPage(QStringLiteral("/router-clock"), [selection, routes, scopes](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(new RouterClockView(*selection, scopes->shop, [routes] { routes.back(); }));
    });
}

} // namespace qm::settings_feature
