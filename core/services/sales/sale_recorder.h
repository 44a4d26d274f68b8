#pragma once

// Records the sale of one item on a router (a rented port, its renewal, a
// voucher extension) as a sale document and reports the use of its code to
// the relay through the router (VoucherUsePush).

#include "core/services/sales/extension_sale.h"
#include "core/services/sales/sales_port.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class CommandExecutorService;

// One item sold: its sale document's fields and the code the relay is told of.
struct ItemSale {
    // The batch id's prefix ("rent_", "ext_"), as newSaleBatchId takes it.
    QString idPrefix;
    QString routerId;
    QString shopId;
    QString planName;
    QString cleanComment;
    QVariantMap extra;
    QString code;
};

class SaleRecorder {
public:
    using TrackingState = std::function<QCoro::Task<SaleTracking>(QString routerId)>;
    using RecordBatch = std::function<QCoro::Task<bool>(SaleBatchRecord record)>;
    using Push = std::function<QCoro::Task<ExtensionSale>(std::shared_ptr<CommandExecutorService> channel,
                                                          QString batchId, QString code)>;

    // The sales service's tracking read and batch write, and the voucher-used
    // push to the relay (`relayHost`, the tunnel address when none is given)
    // whose debug lines start with `pushTag`.
    SaleRecorder(SalesPort& sales, Clock& clock, std::function<QString()> relayHost, QString pushTag);

    // Tracking off: trackingOff and nothing written; unknown: failed. Otherwise
    // the sale document "<prefix><ms>_<tail>" (newSaleBatchId, count 1) and then
    // the push, whose outcome is the sale's. With a step timeout, a tracking
    // read or a write that runs out of time is a failed outcome; other failures
    // pass on.
    QCoro::Task<ExtensionSale> recordSale(ItemSale item, std::shared_ptr<CommandExecutorService> channel) const;

    TrackingState trackingState;
    RecordBatch recordBatch;
    Push push;
    Clock& clock;
    // None: each cloud step is awaited for as long as it takes.
    std::optional<std::chrono::milliseconds> stepTimeout;
};

} // namespace qm
