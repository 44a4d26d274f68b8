#include "app/registry/router_session_port.h"

#include "app/startup/app_build.h"
#include "core/services/router/router_repository.h"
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
