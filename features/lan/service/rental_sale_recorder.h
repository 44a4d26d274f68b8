#pragma once

// Records a rental (or a renewal) of a LAN port as a sale document of the
// router and reports its use to the relay through the router.

#include "core/scripts/port_limit_script.h"
#include "core/services/sales/sale_recorder.h"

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

// The period of a rented port a renewal starts from, marked once in the cloud
// before the router is written, so a second press or device is refused.
struct RentalRenewal {
    QString routerId;
    QString shopId;
    QString port;
    // `periodOf` the stamp the renewal was pressed on.
    QString period;
};

enum class RenewalMark { marked, renewedAlready, unknown };

// The sale and its seams (trackingState, recordBatch, push) are SaleRecorder's;
// every cloud step, the renewal marks too, is bounded by stepTimeout.
class FirestoreRentalSaleRecorder : public SaleRecorder {
public:
    static constexpr std::chrono::milliseconds kStepTimeout{15'000};

    using MarkRenewed =
        std::function<QCoro::Task<Outcome<bool>>(QString routerId, QString key, QString period, QString shopId)>;
    using UnmarkRenewed = std::function<QCoro::Task<>(QString routerId, QString key, QString period)>;

    // The default recorder: the sales service's tracking read, batch write and
    // renewal marks, and the voucher-used push to the relay (`relayHost`, the
    // tunnel address when none is given).
    FirestoreRentalSaleRecorder(SalesPort& sales, Clock& clock, std::function<QString()> relayHost = {});

    // Tracking off: trackingOff and nothing written. Otherwise the sale
    // document "rent_<ms>_<tail>" (newSaleBatchId) and then the push, whose outcome is the sale's. A
    // cloud step that fails or runs out of time is a failed outcome; other
    // failures pass on.
    QCoro::Task<ExtensionSale> record(RentalSaleRequest request, std::shared_ptr<CommandExecutorService> channel) const;

    // renewedAlready when this period was marked before; unknown when the
    // cloud did not answer (in time), which the renewal goes past.
    QCoro::Task<RenewalMark> markRenewal(RentalRenewal renewal) const;
    QCoro::Task<> unmarkRenewal(RentalRenewal renewal) const;
    // A period as the mark names it: its start and end, or without an end its data figures.
    static QString periodOf(const PortLimitStamp& stamp);

    MarkRenewed markRenewed;
    UnmarkRenewed unmarkRenewed;
};

} // namespace qm
