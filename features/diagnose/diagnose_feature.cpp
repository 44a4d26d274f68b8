/*
 * Puts the router diagnostics into the app: one shared model, a desktop panel and a narrow page
 * over it, and a factory that gives the router session its checkers. What these need is looked up
 * in the feature registry, and small helpers bundle it into seams, mostly functions that are
 * called later. `registerFeature` is the entry point and registers nothing without a router
 * selection. The model and the factory's engines get the same writing setting and seams built by
 * the same helpers.
 */
#include "features/diagnose/diagnose_feature.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/services/router/router_session_control.h"
#include "core/services/router/router_upgrade_records.h"
#include "core/services/router/selected_router.h"
#include "core/services/ssh/router_host_key_record.h"
#include "core/utils/clock.h"
#include "features/diagnose/service/ssh_undo_file_store.h"
#include "features/diagnose/view/diagnose_view.h"
#include "features/diagnose/view_desktop/diagnose_desktop_view.h"
#include "features/diagnose/viewmodel/diagnose_switches.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "features/hotspot_theme/api/hotspot_theme_seams.h"
#include "features/router/api/auto_delete_interval_store.h"
#include "features/router/api/router_plan_scripts.h"
#include "features/router/api/router_tunnel_check.h"
#include "platform/credentials/credential_store.h"

namespace qm::diagnose_feature {

namespace {

// The undo record's seams: the router's SSH store, the signed-in e-mail and the package version.
DiagnoseUndoSeams diagnoseUndoSeams(FeatureEntries* e) {
    DiagnoseUndoSeams seams;
    // The registry keeps the store, so the plain pointer captured below stays valid as long as the
    // registry does. Each call of this helper makes another store.
    CredentialStore* credentials = e->keep(std::make_unique<KeychainCredentialStore>());
    RouterSession* session = e->find<RouterSession>();
    RouterRepository* repository = e->find<RouterRepository>();
    // This lambda is a coroutine, and its captures live in the closure, not in the coroutine's
    // frame. `openStore` must therefore stay alive until the task ends, and so must the clock,
    // which comes by reference; the router is a copy.
    seams.openStore = [credentials, session, repository](RouterModel router,
                                                         Clock& clock) -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
        ThemeTransportSeams transport;
        transport.clock = &clock;
        transport.credentials = credentials;
        // The pin is worked out before the next statement moves `router` away; swapping the two
        // would look up a moved-from record.
        RouterHostKeyPin pin = recordedHostKeyPin(router, session, repository);
        std::unique_ptr<UndoFileStore> store =
            co_await SshUndoFileStore::connect(std::move(router), std::move(pin), transport, clock);
        co_return store;
    };
    const auto email = e->seam<seams::MemberEmail>(seams::kMemberEmail);
    // Asked at each call, so a later sign-in is noticed; without an e-mail the name is empty.
    seams.whoAmI = [email] { return email().value_or(QString()); };
    seams.appVersion = e->seam<seams::PackageVersion>(seams::kPackageVersion);
    return seams;
}

// The login-page step's seams: a fresh theme view model and the device preferences.
DiagnoseThemeSeams diagnoseThemeSeams(FeatureEntries* e, SharedPrefs* prefs) {
    DiagnoseThemeSeams seams;
    const auto fresh = e->seam<seams::FreshThemeViewModel>(seams::kFreshThemeViewModel);
    seams.makeTheme = [fresh] { return fresh(); };
    // Whether the preferences are open is checked at each call, not at registration, so a store
    // opened later is found. Until then the caller gets null and has to allow for it.
    seams.prefs = [prefs]() -> PreferencesStore* { return prefs && prefs->isOpen() ? &prefs->store() : nullptr; };
    return seams;
}

// The router feature's faces the diagnostics take, as the registry lends them.
DiagnoseRouterFaces diagnoseFaces(FeatureEntries& e) {
    DiagnoseRouterFaces faces;
    // A face the registry lacks is passed on as it comes; nothing is checked here.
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
            // The registry's entry is itself a shared pointer, which lets the panel, its switches
            // and the page hold the same model.
            return std::make_unique<std::shared_ptr<DiagnoseViewModel>>(
                DiagnoseViewModel::appWide(routers, scopes ? *scopes : signedOutScopes(), writing, diagnoseUndoSeams(e),
                                           diagnoseThemeSeams(e, prefs)));
        });
}

// The router check's two screens over the one diagnostics model: the
// "diagnostics" panel and the narrow "/diagnose" route.
void registerDiagnoseScreens(FeatureContext& ctx, SelectedRouter& routers, RouterFlagSwitches* flags) {
    FeatureEntries* e = ctx.entries;
    // Copied because the page factory runs after this call has returned and must not refer back to
    // `ctx`.
    const FeatureRoutes routes = ctx.routes;
    // The factory captures this pointer by value, so the selection has to outlive the registered
    // panel.
    SelectedRouter* rv = &routers;
    ctx.addPanel(QStringLiteral("diagnostics"), [e, rv, flags] {
        auto vm = e->get<std::shared_ptr<DiagnoseViewModel>>();
        // Made anew for each panel, over the shared model. Without flag switches the panel gets
        // null for both arguments.
        std::shared_ptr<DiagnoseSwitches> switches = flags ? std::make_shared<DiagnoseSwitches>(*flags, vm) : nullptr;
        return new DiagnoseDesktopView(vm, *rv, flags, switches);
    });
    ctx.addPage(QStringLiteral("/diagnose"), [e, routes](const QVariantMap&) -> QWidget* {
        auto vm = e->get<std::shared_ptr<DiagnoseViewModel>>();
        return new DesktopPhoneFrame(new DiagnoseView(
            vm, [routes] { routes.back(); },
            [routes] {
                // `push` may be unset, and then the action does nothing.
                if (routes.push) routes.push(QStringLiteral("/rented-ports"), {});
            }));
    });
}

} // namespace

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    SelectedRouter* selection = e->find<SelectedRouter>();
    // Both screens and the checkers work on the selected router, so without a selection none of
    // them is registered.
    if (!selection) return;
    // The up-to-date runs (the dashboard's entry gate among them) check and
    // repair the router through the diagnostics engine.
    const UpgradeWriting* writing = e->find<UpgradeWriting>();
    // Taken by value once, so the model and every engine start from the same setting; a default
    // one stands in when none is registered.
    const UpgradeWriting shared = writing ? *writing : UpgradeWriting();
    const DiagnoseThemeSeams theme = diagnoseThemeSeams(e, ctx.app.prefs);
    const DiagnoseRouterFaces routers = diagnoseFaces(*e);
    // Only the checker factory depends on the session; the model and the screens are registered
    // without it too.
    if (RouterSession* session = e->find<RouterSession>())
        // Every run that writes keeps its undo record in the same store.
        session->setCheckerFactory([routers, shared, theme, undo = diagnoseUndoSeams(e)](
                                       const std::optional<RouterModel>& forRouter, bool lean) {
            // Each call makes a separate engine for the given router and `lean` choice, so runs
            // share seams but no engine state. The setters come before the engine is handed out,
            // so no caller gets one without them.
            auto engine = std::make_shared<DiagnoseEngine>(diagnoseRouterLink(routers), forRouter, lean);
            engine->setWriting(shared);
            engine->setLookSeams(diagnoseLookSeams(theme));
            engine->setUndoSeams(undo);
            // The cast fixes the lambda's deduced return type to the checker interface; ownership
            // stays shared.
            return std::static_pointer_cast<DiagnoseChecker>(engine);
        });
    // The one diagnostics model both diagnose screens use.
    registerDiagnose(ctx, routers, shared);
    // The settings hub's router-side switches (lent by the settings feature), beside the check.
    registerDiagnoseScreens(ctx, *selection, e->find<RouterFlagSwitches>());
}

} // namespace qm::diagnose_feature
