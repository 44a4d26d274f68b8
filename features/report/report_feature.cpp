/*
 * Registers the sales, report and reseller view models as feature entries and adds the panels and
 * the dashboard tiles that show them. The factories in addEntries fill a set of callbacks for each
 * view model: the selected router, the row reads, the point names and the clock. registerFeature
 * calls addEntries first, and the panel and tile builders then fetch the view models from the same
 * entries. The callbacks look up the router, the shop and the email when called, so later changes
 * are seen.
 */
#include "features/report/report_feature.h"

#include "core/desktop/dash/dash_tile_source.h"
#include "features/report/view_desktop/sales_dash_tiles.h"
#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/sales/sales_reads.h"
#include "core/services/sales/sales_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/report/view_desktop/reports_desktop_view.h"
#include "features/report/view_desktop/resellers_desktop_view.h"
#include "features/report/view_desktop/sales_desktop_view.h"
#include "features/report/viewmodel/report_view_model.h"
#include "features/report/viewmodel/reseller_view_model.h"
#include "features/report/viewmodel/sales_view_model.h"
#include "core/services/router/selected_router.h"
#include "features/router/api/router_point_names_reader.h"
#include "platform/cloud/cloud.h"

#include <QPointer>

namespace qm::report_feature {

namespace {

QString signedInEmail(const AppServices& app) {
    // A lookup that throws counts as nobody signed in. The caller gets an empty string, the same
    // as for a missing user.
    try {
        const auto user = app.cloud().accounts().currentUser();
        if (user) return user->email;
    } catch (...) {}
    return {};
}

QString selectedShopId(const SharedPrefs& prefs) {
    // Prefs that are not open are not read. A closed store and a missing shop both give an empty
    // id.
    if (!prefs.isOpen()) return {};
    return prefs.shopDocId().value_or(QString());
}

PortNameBook::Reader pointNamesOf(SelectedRouter& selection, RouterPointNames* names) {
    // The selection is tracked and may go away before the reader does. The names pointer is not
    // tracked, so it must live at least as long as the selection.
    QPointer<SelectedRouter> vm(&selection);
    return [vm, names](QString routerId) -> QCoro::Task<PointNames> {
        // The outer lambda is no coroutine itself: it returns the task of an inner one without
        // captures, so no suspended frame refers to vm or names.
        if (!vm || !names) return []() -> QCoro::Task<PointNames> { co_return PointNames{}; }();
        return names->readPointNames(std::move(routerId));
    };
}

// The name passed is that of the view model being built, not of the router.
SelectedRouter& routerFor(FeatureEntries* e, const char* typeName) { return e->sessionEntry<SelectedRouter>(typeName); }

std::function<QString()> selectedRouterIdOf(SelectedRouter& router) {
    QPointer<SelectedRouter> vm(&router);
    // Reads the selection at each call. A selection that is gone and one with no router both give
    // an empty id.
    return [vm] { return vm ? vm->selectedId().value_or(QString()) : QString(); };
}

// The sales, the reports and the resellers, over the router session's point
// names and the default cloud.
void addEntries(FeatureEntries* e, const AppServices& app) {
    e->own<SalesViewModel>(QStringLiteral("SalesViewModel"), [e, app] {
        SelectedRouter& router = routerFor(e, "SalesViewModel");
        SalesViewModelSeams seams;
        seams.routerId = selectedRouterIdOf(router);
        seams.email = [app] { return signedInEmail(app); };
        seams.readRows = [app](QString routerId, QString email, SalesPeriod period) {
            return readMySalesRows(app.cloud().documents(), std::move(routerId), std::move(email), period);
        };
        seams.pointNames = pointNamesOf(router, e->find<RouterPointNames>());
        seams.clock = &e->get<Clock>();
        seams.selection = &router;
        // The sales service is optional; without it salesRecorded stays unset.
        if (SalesService* sales = e->find<SalesService>())
            seams.salesRecorded = [sales] { return sales->recordedCount(); };
        return std::make_unique<SalesViewModel>(std::move(seams));
    });
    e->own<ReportViewModel>(QStringLiteral("ReportViewModel"), [e, app] {
        SelectedRouter& router = routerFor(e, "ReportViewModel");
        ReportViewModelSeams seams;
        seams.shopId = [prefs = app.prefs] { return selectedShopId(*prefs); };
        seams.storedRouterId = selectedRouterIdOf(router);
        seams.readRows = [app](QString shopId, SalesPeriod period) {
            return readReportCounts(app.cloud().documents(), std::move(shopId), period);
        };
        seams.pointNames = pointNamesOf(router, e->find<RouterPointNames>());
        seams.clock = &e->get<Clock>();
        if (SalesService* sales = e->find<SalesService>())
            seams.salesRecorded = [sales] { return sales->recordedCount(); };
        seams.selection = &router;
        return std::make_unique<ReportViewModel>(std::move(seams));
    });
    e->own<ResellerService>({}, [app] {
        // The email is handed over as a callback, so the service can see a member who signs in
        // later. An empty address becomes no value here.
        return std::make_unique<ResellerService>(app.cloud().documents(), [app]() -> std::optional<QString> {
            const QString email = signedInEmail(app);
            if (email.isEmpty()) return std::nullopt;
            return email;
        });
    });
    e->own<ResellerViewModel>(
        QStringLiteral("ResellerViewModel"),
        [e] {
            SelectedRouter& router = routerFor(e, "ResellerViewModel");
            return std::make_unique<ResellerViewModel>(e->get<ResellerService>(), selectedRouterIdOf(router), &router);
        },
        [](ResellerViewModel& vm) { detach(vm.load(), QStringLiteral("ResellerViewModel")); });
}

} // namespace

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    addEntries(e, ctx.app);
    // Today's sales on the dashboard.
    e->provideEach<seams::DashTiles>(seams::kDashTileSources, QStringLiteral("hotspot.2.sales"),
                                     [e] { return std::make_shared<SalesTiles>(&e->get<SalesViewModel>()); });
    // Without a router selection there are no panels, but the entries and the tile source above
    // are registered already.
    if (!e->find<SelectedRouter>()) return;
    ctx.addPanel(QStringLiteral("hotspot.sales"), [e] { return new SalesDesktopView(e->get<SalesViewModel>()); });
    ctx.addPanel(QStringLiteral("hotspot.reseller"),
                 [e] { return new ResellersDesktopView(e->get<ResellerViewModel>()); });
    // The permission goes in as a callback, so the view asks again at each load and rebuild
    // instead of keeping the answer from registration.
    ctx.addPanel(QStringLiteral("hotspot.reports"), [e, scopes = ctx.app.scopes] {
        return new ReportsDesktopView(e->get<ReportViewModel>(),
                                      [scopes] { return scopes->can(ShopPermission::salesView); });
    });
}

} // namespace qm::report_feature
