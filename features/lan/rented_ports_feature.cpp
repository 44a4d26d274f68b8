#include "features/lan/rented_ports_feature.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/router_session.h"
#include "core/services/sales/sales_service.h"
#include "core/utils/clock.h"
#include "features/lan/service/rental_sale_recorder.h"
#include "features/lan/view/rented_ports_view.h"
#include "features/lan/view_desktop/rented_ports_desktop_view.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "features/lan/widgets/port_limit_dialogs.h"

namespace qm::lan_feature {

namespace rented_feature_detail {

QCoro::Task<> desktopRent(QWidget* context, RentedPortsViewModel* vm, QString port) {
    co_await showRentPortDesktopFlow(context, vm, port);
}

QCoro::Task<> limitAction(QWidget* context, LanManagementViewModel* lan, QString port, int action) {
    co_await runPortLimitAction(context, lan, port, static_cast<PortLimitAction>(action));
}

QCoro::Task<> nothingLeft() { co_return; }

} // namespace rented_feature_detail

using namespace rented_feature_detail;

void registerRentedPorts(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const MembershipScopes* scopes = ctx.app.scopes;
    e->own<RentedPortsViewModel>(QStringLiteral("RentedPortsViewModel"), [e, scopes] {
        auto can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        LanManagementViewModel& lan = e->get<LanManagementViewModel>();
        Clock* clock = e->find<Clock>();
        std::shared_ptr<const FirestoreRentalSaleRecorder> recorder;
        if (SalesService* sales = e->find<SalesService>())
            recorder = std::make_shared<FirestoreRentalSaleRecorder>(*sales, clock ? *clock : Clock::system());
        std::function<QString()> shopId = [e]() -> QString {
            if (!e->provides<seams::StoredId>(seams::kStoredShopId)) return QString();
            return e->seam<seams::StoredId>(seams::kStoredShopId)().value_or(QString());
        };
        RentedPortsDeps deps;
        if (RouterSession* session = e->find<RouterSession>()) {
            deps = RentedPortsDeps::of(*session, can, shopId, recorder);
        } else {
            deps.can = can;
            deps.shopId = shopId;
            deps.saleRecorder = recorder;
        }
        return std::make_unique<RentedPortsViewModel>(std::move(deps), lan);
    });
    ctx.addPanel(QStringLiteral("rentedPorts"),
                 [e] { return new RentedPortsDesktopView(e->get<RentedPortsViewModel>()); });
    ctx.addPage(QStringLiteral("/rented-ports"), [e](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(new RentedPortsView(e->get<RentedPortsViewModel>()));
    });
}

LanManagementHooks rentalHooks(FeatureEntries* e, FeatureRoutes routes, bool desktop) {
    LanManagementHooks hooks;
    hooks.limitAction = [e](QWidget* context, QString port, int action) {
        return limitAction(context, &e->get<LanManagementViewModel>(), port, action);
    };
    if (desktop) {
        hooks.rentFlow = [e](QWidget* context, QString port) {
            return desktopRent(context, &e->get<RentedPortsViewModel>(), port);
        };
        hooks.openRented = [e](QString port) {
            e->get<RentedPortsViewModel>().showPort(port);
            DesktopOpenRequest::open(QStringLiteral("rentedPorts"));
        };
    } else {
        hooks.rentFlow = [e, routes](QWidget*, QString port) {
            e->get<RentedPortsViewModel>().requestRent(port);
            if (routes.push) routes.push(QStringLiteral("/rented-ports"), {});
            return nothingLeft();
        };
        hooks.openRented = [e, routes](QString port) {
            e->get<RentedPortsViewModel>().showPort(port);
            if (routes.push) routes.push(QStringLiteral("/rented-ports"), {});
        };
    }
    return hooks;
}

} // namespace qm::lan_feature
