#pragma once

#include "app/registry/installed_cloud_documents.h"
#include "core/services/router/router_session.h"
#include "core/services/upgrade/upgrade_writing.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class FeatureEntries;
class RouterSessionPort;
class SaleTrackingViewModel;
class TrafficTrackingViewModel;

// The app's two router flags (sale tracking, data usage) as the registry holds
// them: each made on first use over the router session's faces and the default
// cloud, starting a load when made.
class RouterFlagEntries final : public SaleTrackingSource {
public:
    // `port` gives the router session (none: the flags are refused); `note` is
    // told each flag's type name once it is made.
    RouterFlagEntries(Clock& clock, UpgradeWriting& writing, std::function<RouterSessionPort*()> port,
                      std::function<void(const char*)> note);
    ~RouterFlagEntries() override;

    // Throw when there is no router session.
    SaleTrackingViewModel& saleTracking();
    TrafficTrackingViewModel& trafficTracking();
    // The sale-tracking flag as the sale-tracking flag knows it, once made.
    QCoro::Task<std::optional<bool>> saleTrackingFlag() override;

    // Lends both flags to `entries`.
    void lendTo(FeatureEntries& entries);
    // Takes the flags down, data usage first.
    void clear();

private:
    Clock& clock_;
    UpgradeWriting& writing_;
    std::function<RouterSessionPort*()> port_;
    std::function<void(const char*)> note_;
    // The flags' documents: the cloud's store opens when a flag first reads it.
    InstalledCloudDocuments documents_;
    std::unique_ptr<SaleTrackingViewModel> saleTracking_;
    std::unique_ptr<TrafficTrackingViewModel> trafficTracking_;
};

} // namespace qm
