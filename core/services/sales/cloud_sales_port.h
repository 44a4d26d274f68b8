#pragma once

#include "core/services/sales/sales_port.h"

#include <QDateTime>
#include <QHash>

#include <chrono>
#include <functional>

namespace qm {

class Clock;
namespace cloud {
class DocumentStore;
}

// Sale tracking and batch sale documents in the cloud: the flag is the router
// document's "sale_tracking_enabled" (true means on, anything else or no
// document off), kept per router for 5 minutes; a sale document is written
// with three attempts, 2 s and 4 s apart.
class CloudSalesPort final : public SalesPort {
public:
    static constexpr std::chrono::minutes kTrackingCacheFor{5};

    // `signedInEmail` gives the creator written into sale documents (none when signed out).
    CloudSalesPort(cloud::DocumentStore& documents, Clock& clock,
                   std::function<std::optional<QString>()> signedInEmail);

    QCoro::Task<SaleTracking> trackingState(QString routerId) override;
    QCoro::Task<bool> recordBatch(SaleBatchRecord record) override;

    // Forgets the cached flags (the sale-tracking switch changed one).
    void clearCache() { cache_.clear(); }

private:
    struct Cached {
        bool on = false;
        std::chrono::milliseconds at{0};
    };
    cloud::DocumentStore& documents_;
    Clock& clock_;
    std::function<std::optional<QString>()> signedInEmail_;
    QHash<QString, Cached> cache_;
};

} // namespace qm
