#include "core/services/sales/sale_recorder.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/relay/relay_settings.h"
#include "core/services/sales/voucher_use_push.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"

namespace qm {

namespace sale_recorder_detail {
// Whether the sale record was written (or needs none).
QCoro::Task<bool> saved(SalesPort& sales, SaleBatchRecord record) {
    const Outcome<void> outcome = co_await sales.recordBatch(std::move(record));
    co_return outcome.ok();
}

// The step's value; none when it ran past `limit`. Without a limit the step is
// awaited as it is.
template <typename T>
QCoro::Task<std::optional<T>> within(Clock& clock, std::optional<std::chrono::milliseconds> limit,
                                     QCoro::Task<T> step) {
    if (!limit) {
        T value = co_await std::move(step);
        co_return std::optional<T>(std::move(value));
    }
    try {
        QCoro::Task<T> bounded = withDeadline(clock, *limit, std::move(step));
        T value = co_await std::move(bounded);
        co_return std::optional<T>(std::move(value));
    } catch (const TimeoutException&) {
        // Past the limit: none.
    }
    co_return std::nullopt;
}
} // namespace sale_recorder_detail

SaleRecorder::SaleRecorder(SalesPort& sales, Clock& clock, std::function<QString()> relayHost, QString pushTag)
    : trackingState([&sales](QString routerId) { return sales.trackingState(std::move(routerId)); }),
      recordBatch([&sales](SaleBatchRecord record) { return sale_recorder_detail::saved(sales, std::move(record)); }),
      push([&clock, relayHost = std::move(relayHost), pushTag = std::move(pushTag)](
               std::shared_ptr<CommandExecutorService> channel, QString batchId, QString code) {
          const QString host = relayHost ? relayHost() : RelaySettings::tunnelAddress();
          return VoucherUsePush::pushUse(std::move(channel), std::move(batchId), std::move(code), clock, host, pushTag);
      }),
      clock(clock) {}

QCoro::Task<ExtensionSale> SaleRecorder::recordSale(ItemSale item,
                                                    std::shared_ptr<CommandExecutorService> channel) const {
    QCoro::Task<std::optional<SaleTracking>> read =
        sale_recorder_detail::within(clock, stepTimeout, trackingState(item.routerId));
    const std::optional<SaleTracking> tracking = co_await std::move(read);
    if (!tracking) co_return ExtensionSale::failed(QStringLiteral("timed out reading whether sale tracking is on"));
    if (*tracking == SaleTracking::off) co_return ExtensionSale::trackingOff();
    if (*tracking == SaleTracking::unknown)
        co_return ExtensionSale::failed(QStringLiteral("could not read whether sale tracking is on"));
    const QString batchId = newSaleBatchId(item.idPrefix, clock.now());
    SaleBatchRecord sale;
    sale.batchId = batchId;
    sale.shopId = item.shopId;
    sale.routerId = item.routerId;
    sale.planName = item.planName;
    sale.cleanComment = item.cleanComment;
    sale.count = 1;
    sale.extra = item.extra;
    QCoro::Task<std::optional<bool>> write = sale_recorder_detail::within(clock, stepTimeout, recordBatch(sale));
    const std::optional<bool> written = co_await std::move(write);
    if (!written) co_return ExtensionSale::failed(QStringLiteral("timed out saving the sale record"));
    if (!*written) co_return ExtensionSale::failed(QStringLiteral("the sale record was not saved"));
    co_return co_await push(std::move(channel), batchId, item.code);
}

} // namespace qm
