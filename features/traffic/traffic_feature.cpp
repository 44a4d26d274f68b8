/*
 * Connects traffic tracking, the Data Usage page and sale tracking to the rest of the app.
 * registerFeature hands out seams and panel factories as lambdas over the shared entries, so view
 * models are looked up when a seam or panel is used, not at registration. The Data Usage page gets
 * its own reader and cache, passed in as plain callbacks and kept alive until the page is
 * destroyed. The presence of a selected router is checked once at registration and decides whether
 * the sale panel and its switch exist.
 */
#include "features/traffic/traffic_feature.h"

#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/sales/sales_service.h"
#include "core/services/traffic/traffic_hourly_cache.h"
#include "core/services/traffic/traffic_service.h"
#include "core/widgets/toast/app_toast.h"
#include "core/services/router/router_session_control.h"
#include "core/services/router/selected_router.h"
#include "features/settings/api/tracking_flag.h"
#include "features/settings/api/router_flag_view_model.h"
#include "features/settings/api/traffic_tracking_confirm.h"
#include "features/traffic/view_desktop/data_usage_desktop_view.h"
#include "features/traffic/view_desktop/sale_tracking_desktop_view.h"
#include "features/traffic/view_desktop/traffic_tracking_desktop_view.h"
#include "platform/cloud/cloud.h"

#include <QPointer>

namespace qm::traffic_feature {

namespace traffic_feature_detail {
namespace {

// The other features' sale-tracking flags, all at once.
QCoro::Task<> refreshSaleFlags(const FeatureEntries* e) {
    // Every refresh is called before the first await. QCoro tasks start running when called, so
    // the refreshes overlap and the second loop just waits for them in turn.
    std::vector<QCoro::Task<>> runs;
    for (const auto& refresh : e->each<seams::RefreshSaleFlag>(seams::kRefreshSaleFlag)) runs.push_back(refresh());
    for (auto& run : runs) co_await std::move(run);
}

QWidget* makeDataUsagePage(FeatureEntries* e, const AppServices& app) {
    // The panel is registered even when no router entry exists, so this factory can return null.
    auto* router = e->find<SelectedRouter>();
    if (!router) return nullptr;
    // The page's own reader and cache: they live as long as the page.
    auto service = std::make_shared<TrafficService>(app.cloud().documents());
    // Stays null when the preferences are missing or not open, and the page then receives a null
    // hourlyCache.
    std::shared_ptr<TrafficHourlyCache> cache;
    if (app.prefs && app.prefs->isOpen()) cache = std::make_shared<PrefsTrafficHourlyCache>(app.prefs->store());
    DataUsageDeps deps;
    deps.router = router;
    deps.session = e->find<RouterSessionControl>();
    deps.tracking = e->find<TrafficTrackingViewModel>();
    deps.readDays = [service](QString id, QString from, QString to) { return service->days(id, from, to); };
    deps.readCursor = [service](QString id) { return service->cursor(id); };
    deps.fetchHours = [service](QString id, QString from, QString to, int limit) {
        return service->hours(id, from, to, limit);
    };
    // A raw pointer that owns nothing; the shared pointer captured by the destroyed handler below
    // keeps the cache alive for the page.
    deps.hourlyCache = cache.get();
    // A null scopes pointer counts as no permission. The check runs on each call, so the answer is
    // not frozen when the page is built.
    MembershipScopes* scopes = app.scopes;
    deps.mayAdmin = [scopes] { return scopes && scopes->can(ShopPermission::routerAdmin); };
    // The toast callback has to exist before the page it shows on, so it reads the page through
    // this shared slot. A toast is dropped while the slot is empty, during construction, and again
    // once the page is gone, because QPointer clears itself.
    auto holder = std::make_shared<QPointer<QWidget>>();
    deps.toast = [holder](QString message) {
        if (*holder) showAppToast(holder->data(), message);
    };
    auto* page = new DataUsageDesktopView(deps);
    *holder = page;
    // The reader and the cache go with the page (after its view models).
    QObject::connect(page, &QObject::destroyed, [service, cache] {});
    return page;
}

} // namespace
} // namespace traffic_feature_detail

// The data-usage-tracking panel over the app-wide tracking flag, the Data Usage
// page, and the sale-tracking panel of the selected router.
void registerFeature(FeatureContext& ctx) {
    // The lambdas below capture this raw pointer, so the entries must outlive each seam and panel
    // registered here.
    FeatureEntries* e = ctx.entries;
    // The two tracking flags and the data-usage switch, for the dashboard's header and tiles.
    e->provide<seams::TrackingFlagOf>(seams::kTrafficTrackingFlag,
                                      [e]() -> TrackingFlag* { return &e->get<TrafficTrackingViewModel>(); });
    e->provide<seams::TrackingFlagOf>(seams::kSaleTrackingFlag,
                                      [e]() -> TrackingFlag* { return &e->get<SaleTrackingViewModel>(); });
    e->provide<seams::ChangeTrafficTracking>(seams::kChangeTrafficTracking, [e](QWidget* context, bool enable) {
        return askTrafficTrackingChange(context, &e->get<TrafficTrackingViewModel>(), enable);
    });
    ctx.addPanel(QStringLiteral("hotspot.trafficTracking"), [e] {
        return new TrafficTrackingDesktopView(e->get<TrafficTrackingViewModel>(),
                                              [] { DesktopOpenRequest::open(QStringLiteral("diagnostics")); });
    });
    // Copied because the factory runs later, when the ctx reference may no longer be valid.
    const AppServices app = ctx.app;
    ctx.addPanel(QStringLiteral("dataUsage"),
                 [e, app]() -> QWidget* { return traffic_feature_detail::makeDataUsagePage(e, app); });
    // Without a selected router the registration ends here; the flags and panels above stay
    // available.
    if (!e->find<SelectedRouter>()) return;
    // The settings hub's sale switch on a held router runs the panel's flow.
    e->provide<seams::AskHeldSaleSwitch>(seams::kAskHeldSaleSwitch, [e](QWidget* context, bool value) {
        return askHeldSaleSwitch(context, DesktopTheme::accent, value, &e->get<SaleTrackingViewModel>());
    });
    ctx.addPanel(QStringLiteral("hotspot.saleTracking"), [e] {
        SaleTrackingPanelHooks hooks;
        hooks.invalidateFlag = [e](QString routerId) { e->get<SalesService>().invalidateFlag(routerId); };
        hooks.refreshOthers = [e] { return traffic_feature_detail::refreshSaleFlags(e); };
        hooks.openDiagnostics = [] { DesktopOpenRequest::open(QStringLiteral("diagnostics")); };
        return new SaleTrackingDesktopView(e->get<SaleTrackingViewModel>(), hooks);
    });
}

} // namespace qm::traffic_feature
