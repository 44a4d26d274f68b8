#pragma once

// What voucher extensions, the look-up and the voucher lists need of the sales
// records: whether sale tracking is on for a router, and the sale document of
// a batch. The cloud form is SalesService; tests give their own.

#include "core/services/sales/reseller.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QDateTime>
#include <QRandomGenerator>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

// In this order.
enum class SaleTracking { on, off, unknown };

// A sale's batch id: the prefix ("rent_", "ext_"), the milliseconds of `at`
// and a random tail, so two sales made in one millisecond (or on two
// devices) never share a document.
inline QString newSaleBatchId(const QString& prefix, const QDateTime& at) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString tail;
    for (int i = 0; i < 10; ++i) tail += QLatin1Char(kDigits[QRandomGenerator::global()->bounded(36)]);
    return prefix + QString::number(at.toMSecsSinceEpoch()) + QLatin1Char('_') + tail;
}

// One batch sold: the sale document "routers/<routerId>/sales/<batchId>".
struct SaleBatchRecord {
    QString batchId;
    QString shopId;
    QString routerId;
    QString planName;
    // "virtual" makes the sale's type "virtual", anything else "printed".
    QString cleanComment;
    qint64 count = 0;
    // The buyer, when the batch was sold to a reseller: its terms give the discount.
    std::optional<Reseller> reseller;
    // Further fields, written after the standard ones.
    QVariantMap extra;
};

class SalesPort {
public:
    virtual ~SalesPort() = default;
    // The router's sale-tracking flag; unknown for an empty id or a failed read. Never fails.
    virtual QCoro::Task<SaleTracking> trackingState(QString routerId) = 0;
    // Writes the batch's sale document while sale tracking is on; done without
    // a write when it is off; the failure when every attempt failed or the
    // flag could not be read. Never throws.
    virtual QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord record) = 0;

    // The renewal mark of one rented port, "routers/<routerId>/rent_renewals/<key>":
    // marks `period` as the one renewed last, in one write the cloud takes only
    // while the mark it read stays as read. True when marked now; false when
    // `period` was marked already (another press or device renewed it). Fails
    // when the cloud cannot be asked; here no mark is kept.
    virtual QCoro::Task<Outcome<bool>> markRenewed(QString routerId, QString key, QString period, QString shopId) {
        (void)routerId;
        (void)key;
        (void)period;
        (void)shopId;
        co_return Failure{FailureKind::general, QStringLiteral("renewals are not marked here")};
    }
    // Takes back this `period`'s mark (the renewal did not reach the router); never fails.
    virtual QCoro::Task<> unmarkRenewed(QString routerId, QString key, QString period) {
        (void)routerId;
        (void)key;
        (void)period;
        co_return;
    }
};

// Sale tracking when no sales records are at hand: never known; no batch is recorded.
class UnknownSalesPort final : public SalesPort {
public:
    QCoro::Task<SaleTracking> trackingState(QString) override { co_return SaleTracking::unknown; }
    QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord) override {
        co_return Outcome<void>(Failure{FailureKind::general, QStringLiteral("no sales records")});
    }
};

} // namespace qm
