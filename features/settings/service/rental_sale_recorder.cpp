#include "features/settings/service/rental_sale_recorder.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/relay/relay_settings.h"
#include "core/services/sales/voucher_use_push.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/settings/lan/rent_limit_input.h"

namespace qm {

namespace rental_sale_recorder_detail {
// Whether the sale record was written (or needs none).
QCoro::Task<bool> saved(SalesPort& sales, SaleBatchRecord record) {
    const Outcome<void> outcome = co_await sales.recordBatch(std::move(record));
    co_return outcome.ok();
}
} // namespace rental_sale_recorder_detail

FirestoreRentalSaleRecorder::FirestoreRentalSaleRecorder(SalesPort& sales, Clock& clock,
                                                         std::function<QString()> relayHost)
    : trackingState([&sales](QString routerId) { return sales.trackingState(std::move(routerId)); }),
      recordBatch(
          [&sales](SaleBatchRecord record) { return rental_sale_recorder_detail::saved(sales, std::move(record)); }),
      push([&clock, relayHost](std::shared_ptr<CommandExecutorService> channel, QString batchId, QString code) {
          const QString host = relayHost ? relayHost() : RelaySettings::tunnelAddress();
          return VoucherUsePush::pushUse(std::move(channel), std::move(batchId), std::move(code), clock, host,
                                         QStringLiteral("[RentedPorts]"));
      }),
      clock(clock) {}

QCoro::Task<ExtensionSale> FirestoreRentalSaleRecorder::record(RentalSaleRequest request,
                                                               std::shared_ptr<CommandExecutorService> channel) const {
    SaleTracking tracking = SaleTracking::unknown;
    try {
        tracking = co_await withDeadline(clock, stepTimeout, trackingState(request.routerId));
    } catch (const TimeoutException&) {
        co_return ExtensionSale::failed(QStringLiteral("timed out reading whether sale tracking is on"));
    }
    if (tracking == SaleTracking::off) co_return ExtensionSale::trackingOff();
    if (tracking == SaleTracking::unknown)
        co_return ExtensionSale::failed(QStringLiteral("could not read whether sale tracking is on"));
    const QString batchId = QStringLiteral("rent_") + QString::number(clock.now().toMSecsSinceEpoch());
    SaleBatchRecord sale;
    sale.batchId = batchId;
    sale.shopId = request.shopId;
    sale.routerId = request.routerId;
    sale.planName = request.planName;
    sale.cleanComment = QStringLiteral("rent");
    sale.count = 1;
    sale.extra = QVariantMap{{QStringLiteral("kind"), request.kind}, {QStringLiteral("port"), request.port}};
    bool written = false;
    try {
        written = co_await withDeadline(clock, stepTimeout, recordBatch(sale));
    } catch (const TimeoutException&) {
        co_return ExtensionSale::failed(QStringLiteral("timed out saving the sale record"));
    }
    if (!written) co_return ExtensionSale::failed(QStringLiteral("the sale record was not saved"));
    co_return co_await push(std::move(channel), batchId, rentSaleCode(request.port));
}

} // namespace qm
