#pragma once

// What voucher extensions, the look-up and the voucher lists need of the sales
// records: whether sale tracking is on for a router, and the sale document of
// a batch. The cloud form is SalesService; tests give their own.

#include "core/services/sales/reseller.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

// In this order.
enum class SaleTracking { on, off, unknown };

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
};

} // namespace qm
