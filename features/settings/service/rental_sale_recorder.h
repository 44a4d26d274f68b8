#pragma once

// Records a rental (or a renewal) of a LAN port as a sale document of the
// router and reports its use to the relay through the router.

#include "core/services/sales/extension_sale.h"
#include "core/services/sales/sales_port.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace qm {

class Clock;
class CommandExecutorService;

struct RentalSaleRequest {
    QString routerId;
    QString shopId;
    QString port;
    QString planName;
    // "rent", or "renew" for a renewal.
    QString kind = QStringLiteral("rent");
};

class FirestoreRentalSaleRecorder {
public:
    static constexpr std::chrono::milliseconds kStepTimeout{15'000};

    using TrackingState = std::function<QCoro::Task<SaleTracking>(QString routerId)>;
    using RecordBatch = std::function<QCoro::Task<bool>(SaleBatchRecord record)>;
    using Push = std::function<QCoro::Task<ExtensionSale>(std::shared_ptr<CommandExecutorService> channel,
                                                          QString batchId, QString code)>;

    // The default recorder: the sales service's tracking read and batch write,
    // and the voucher-used push to the relay (`relayHost`, the tunnel address
    // when none is given).
    FirestoreRentalSaleRecorder(SalesPort& sales, Clock& clock, std::function<QString()> relayHost = {});

    // Tracking off: trackingOff and nothing written. Otherwise the sale
    // document "rent_<ms>" and then the push, whose outcome is the sale's. A
    // cloud step that fails or runs out of time is a failed outcome; other
    // failures pass on.
    QCoro::Task<ExtensionSale> record(RentalSaleRequest request, std::shared_ptr<CommandExecutorService> channel) const;

    TrackingState trackingState;
    RecordBatch recordBatch;
    Push push;
    Clock& clock;
    std::chrono::milliseconds stepTimeout = kStepTimeout;
};

} // namespace qm
