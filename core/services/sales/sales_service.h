#pragma once

#include "core/services/sales/sales_port.h"

#include <QHash>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

class Clock;
namespace cloud {
class DocumentStore;
}

// Whether a router's sales are tracked, and the sale document of each batch.
//
// The flag is the router document's "sale_tracking_enabled" (on only for the
// boolean true; a missing document or any other value is off), kept per
// router for 5 minutes; a failed read is not kept. A sale document
// "routers/<routerId>/sales/<batchId>" is written whole, with three attempts
// 2 s and 4 s apart, and only while tracking is on. The one instance lives in
// the app's registry.
class SalesService final : public SalesPort {
public:
    using EmailSource = std::function<std::optional<QString>()>;
    static constexpr std::chrono::seconds kFlagFreshFor{300};

    // `signedInEmail` gives the creator written into sale documents (none when signed out).
    SalesService(cloud::DocumentStore& documents, Clock& clock, EmailSource signedInEmail);

    // unknown for an empty id or a failed read. Never fails.
    QCoro::Task<SaleTracking> trackingState(QString routerId) override;
    // false for off, unknown and an empty id.
    QCoro::Task<bool> isTrackingEnabled(QString routerId);
    // The next question about this router reads the cloud again.
    void invalidateFlag(const QString& routerId) { cache_.remove(routerId); }
    void clearCache() { cache_.clear(); }

    // True when written, or without a write when tracking is off or no router
    // is named. An unreadable flag is read again after 2 s and 4 s; still
    // unreadable, nothing is written and the answer is false, as it is when
    // all three write attempts fail.
    QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord record) override;
    // In a transaction: the mark's document is read and written at once.
    QCoro::Task<Outcome<bool>> markRenewed(QString routerId, QString key, QString period, QString shopId) override;
    QCoro::Task<> unmarkRenewed(QString routerId, QString key, QString period) override;

    struct Amounts {
        qint64 unitPrice = 0;
        qint64 retail = 0;
        qint64 discount = 0;
        qint64 net = 0;
    };
    // The sums of a batch: retail = price × count; the reseller's discount,
    // never below 0 nor above retail.
    static Amounts amountsOf(const QString& planName, qint64 count, const std::optional<Reseller>& reseller);
    // The whole sale document as it is written (created_at as the server's timestamp).
    static QVariantMap saleDocument(const SaleBatchRecord& record, const std::optional<QString>& creatorEmail);
    // The seventh ":" field after the last "_" of a plan name; 0 when there is none.
    static qint64 parsePriceFromPlan(const QString& planName);
    // "virtual" for exactly "virtual", else "printed".
    static QString normaliseType(const QString& cleanComment);

    // How many sale documents this service has written: a report read before
    // the last one is not reused.
    quint64 recordedCount() const { return recorded_; }

private:
    struct Cached {
        bool on = false;
        std::chrono::milliseconds at{0};
    };
    cloud::DocumentStore& documents_;
    Clock& clock_;
    EmailSource signedInEmail_;
    QHash<QString, Cached> cache_;
    quint64 recorded_ = 0;
};

} // namespace qm
