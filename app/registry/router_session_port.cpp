#include "app/registry/router_session_port.h"

#include "app/startup/app_build.h"
#include "core/desktop/shell/feature_context.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "features/router/api/router_view_model_faces.h"
#include "features/router/viewmodel/router_view_model.h"

namespace qm {

RouterSessionPort::RouterSessionPort(cloud::DocumentStore& documents, Clock& clock, quint16 apiPort,
                                     SaleTrackingSource* saleTracking)
    : repository_(std::make_unique<RouterRepository>(documents, clock)) {
    session_ = std::make_unique<RouterSession>(
        *repository_,
        RouterSessionSeams{.clock = &clock, .apiPort = apiPort, .saleTracking = saleTracking, .appVersion = [] {
                               return AppBuild::text();
                           }});
    viewModel_ = std::make_unique<RouterViewModel>(*session_);
    faces_ = std::make_unique<RouterViewModelFaces>(*viewModel_);
}

RouterSessionPort::~RouterSessionPort() = default;

void RouterSessionPort::lendTo(FeatureEntries& e, std::function<RouterSessionPort*()> find) {
    auto port = std::move(find);
    e.lend<RouterViewModel>([port] { return port() ? &port()->viewModel() : nullptr; });
    e.lend<RouterRepository>([port] { return port() ? &port()->repository() : nullptr; });
    e.lend<RouterSession>([port] { return port() ? &port()->session() : nullptr; });
    // The router feature's faces other features take instead of its view model.
    e.lend<SelectedRouter>([port]() -> SelectedRouter* { return port() ? &port()->session() : nullptr; });
    e.lend<RouterSessionControl>([port]() -> RouterSessionControl* { return port() ? &port()->session() : nullptr; });
    e.lend<RouterUpgradeRecords>([port]() -> RouterUpgradeRecords* { return port() ? &port()->session() : nullptr; });
    e.lend<PlanSaleForm>([port]() -> PlanSaleForm* { return port() ? &port()->faces() : nullptr; });
    e.lend<RouterTunnelCheck>([port]() -> RouterTunnelCheck* { return port() ? &port()->faces() : nullptr; });
    e.lend<RouterTunnelReads>([port]() -> RouterTunnelReads* { return port() ? &port()->faces() : nullptr; });
    e.lend<RouterPlanScripts>([port]() -> RouterPlanScripts* { return port() ? &port()->faces() : nullptr; });
    e.lend<AutoDeleteIntervalStore>(
        [port]() -> AutoDeleteIntervalStore* { return port() ? &port()->faces() : nullptr; });
    e.lend<RouterUpToDateRuns>([port]() -> RouterUpToDateRuns* { return port() ? &port()->faces() : nullptr; });
    e.lend<RouterPointNames>([port]() -> RouterPointNames* { return port() ? &port()->faces() : nullptr; });
    e.lend<RouterOpener>([port]() -> RouterOpener* { return port() ? &port()->faces() : nullptr; });
}

QCoro::Task<bool> RouterSessionPort::checkConnection() {
    const bool ok = co_await viewModel_->checkConnection();
    co_return ok;
}

QCoro::Task<> RouterSessionPort::clearSelectedRouter() { co_await viewModel_->clearSelectedRouter(); }

bool RouterSessionPort::hasChannel() const { return viewModel_->hasExecutor(); }

QString RouterSessionPort::selectedRouterId() const {
    const auto& r = viewModel_->selectedRouter();
    return r ? r->id : QString();
}

std::optional<QString> RouterSessionPort::selectedRouterShopName() const {
    const auto& r = viewModel_->selectedRouter();
    if (!r) return std::nullopt;
    return r->shopName;
}

void RouterSessionPort::watchChanges(QObject* context, std::function<void()> onChange) {
    QObject::connect(viewModel_.get(), &RouterViewModel::changed, context, std::move(onChange));
}

} // namespace qm
