#include "app/registry/router_flag_entries.h"

#include "app/registry/router_session_port.h"
#include "core/desktop/shell/feature_context.h"
#include "core/utils/async.h"
#include "features/diagnose/service/diagnose_router_link.h"
#include "features/diagnose/service/full_upgrade.h"
#include "features/settings/api/router_flag_view_model.h"

namespace qm {

RouterFlagEntries::RouterFlagEntries(Clock& clock, UpgradeWriting& writing, std::function<RouterSessionPort*()> port,
                                     std::function<void(const char*)> note)
    : clock_(clock), writing_(writing), port_(std::move(port)), note_(std::move(note)) {}

RouterFlagEntries::~RouterFlagEntries() { clear(); }

void RouterFlagEntries::clear() {
    trafficTracking_.reset();
    saleTracking_.reset();
}

QCoro::Task<std::optional<bool>> RouterFlagEntries::saleTrackingFlag() {
    SaleTrackingViewModel* flag = saleTracking_.get();
    if (!flag) co_return std::nullopt;
    co_return co_await flag->saleTrackingFlag();
}

SaleTrackingViewModel& RouterFlagEntries::saleTracking() {
    if (!saleTracking_) {
        RouterSessionPort* port = port_();
        if (!port) throw AppException(QStringLiteral("No router session for SaleTrackingViewModel"));
        RouterFlagFaces faces = RouterFlagFaces::of(port->faces());
        faces.fullUpgrade = sale_tracking_switch::fullUpgradeOf(DiagnoseRouterFaces::of(port->faces()),
                                                                &port->session().checkerFactory());
        saleTracking_ = std::make_unique<SaleTrackingViewModel>(std::move(faces), documents_, clock_);
        saleTracking_->useWriting(writing_);
        note_("SaleTrackingViewModel");
        detach(saleTracking_->load(), QStringLiteral("SaleTrackingViewModel"));
    }
    return *saleTracking_;
}

TrafficTrackingViewModel& RouterFlagEntries::trafficTracking() {
    if (!trafficTracking_) {
        RouterSessionPort* port = port_();
        if (!port) throw AppException(QStringLiteral("No router session for TrafficTrackingViewModel"));
        trafficTracking_ =
            std::make_unique<TrafficTrackingViewModel>(RouterFlagFaces::of(port->faces()), documents_, clock_);
        note_("TrafficTrackingViewModel");
        detach(trafficTracking_->load(), QStringLiteral("TrafficTrackingViewModel"));
    }
    return *trafficTracking_;
}

void RouterFlagEntries::lendTo(FeatureEntries& e) {
    e.lend<SaleTrackingViewModel>([this] { return &saleTracking(); });
    e.lend<TrafficTrackingViewModel>([this] { return &trafficTracking(); });
}

} // namespace qm
