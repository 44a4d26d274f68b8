#include "features/hotspot_theme/hotspot_theme_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/services/ssh/router_host_key_record.h"
#include "core/utils/clock.h"
#include "features/hotspot_theme/hotspot_theme_log.h"
#include "features/hotspot_theme/api/hotspot_theme_seams.h"
#include "features/hotspot_theme/api/theme_session.h"
#include "features/hotspot_theme/view_desktop/hotspot_theme_desktop_view.h"
#include "features/hotspot_theme/viewmodel/hotspot_theme_view_model.h"
#include "platform/credentials/credential_store.h"

#include <QApplication>
#include <QPointer>

namespace qm::hotspot_theme_feature {

namespace {

HotspotThemeDeps appDeps(FeatureEntries* e, SharedPrefs* prefs) {
    HotspotThemeDeps deps;
    Clock* clock = &e->get<Clock>();
    RouterSession* session = e->find<RouterSession>();
    RouterRepository* repository = e->find<RouterRepository>();
    CredentialStore* credentials = e->keep(std::make_unique<KeychainCredentialStore>());
    deps.clock = clock;
    deps.prefs = [prefs]() -> PreferencesStore* { return prefs && prefs->isOpen() ? &prefs->store() : nullptr; };
    deps.selectedRouter = [session]() -> std::optional<RouterModel> {
        return session ? session->selectedRouter() : std::nullopt;
    };
    deps.bind = [session]() -> std::optional<BoundRouter> { return session ? session->bind() : std::nullopt; };
    deps.openSession =
        [clock, session, repository, credentials](
            RouterModel router,
            std::function<void(ThemeUploadStep)> onStep) -> QCoro::Task<std::unique_ptr<ThemeUploadTransport>> {
        RouterHostKeyPin pin = recordedHostKeyPin(router, session, repository);
        ThemeTransportSeams seams;
        seams.clock = clock;
        seams.credentials = credentials;
        const ThemeTransportRequest request = themeTransportRequestOf(router, std::move(onStep), std::move(pin));
        std::unique_ptr<ThemeUploadTransport> open = co_await SshThemeTransport::connect(request, seams);
        co_return open;
    };
    deps.upgradeHold = [session](RouterModel router) -> QCoro::Task<std::optional<UpgradeHold>> {
        // The selected router's hold is read afresh; another's is its record's.
        const std::optional<RouterModel> selected = session ? session->selectedRouter() : std::nullopt;
        if (!selected || selected->id != router.id) co_return router.upgradeHold;
        const std::optional<UpgradeHold> hold = co_await session->refreshUpgradeHold();
        co_return hold;
    };
    deps.trustHostKey = [session, repository](RouterModel router, QString seen) -> QCoro::Task<> {
        RouterHostKeyPin pin = recordedHostKeyPin(router, session, repository);
        co_await trustNewHostKey(pin, seen);
    };
    deps.pickImage = [] { return pickThemePicture(QApplication::activeWindow()); };
    deps.refreshProfileScripts = e->seam<seams::RefreshProfileScripts>(seams::kRefreshProfileScripts);
    return deps;
}

} // namespace

// The app-wide theme view model over the app's router session, and the rail's theme editor.
void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    SharedPrefs* prefs = ctx.app.prefs;
    e->own<HotspotThemeViewModel>(QStringLiteral("HotspotThemeViewModel"),
                                  [e, prefs] { return std::make_unique<HotspotThemeViewModel>(appDeps(e, prefs)); });
    auto deps = std::make_shared<std::optional<HotspotThemeDeps>>();
    e->provide<seams::FreshThemeViewModel>(seams::kFreshThemeViewModel, [e, prefs, deps] {
        if (!*deps) *deps = appDeps(e, prefs);
        return std::unique_ptr<RouterLookReapply>(std::make_unique<HotspotThemeViewModel>(**deps));
    });
    MembershipScopes* scopes = ctx.app.scopes;
    ctx.addPanel(QStringLiteral("theme"), [e, scopes] {
        RouterSession* session = e->find<RouterSession>();
        HotspotThemeDesktopView::Seams seams;
        seams.administersRouters = [scopes] { return scopes && scopes->can(ShopPermission::routerAdmin); };
        return new HotspotThemeDesktopView(
            e->get<HotspotThemeViewModel>(),
            [session]() -> std::optional<RouterModel> { return session ? session->selectedRouter() : std::nullopt; },
            std::move(seams));
    });
}

} // namespace qm::hotspot_theme_feature
