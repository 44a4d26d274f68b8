#include "features/settings/service/rental_sale_recorder.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/relay/relay_settings.h"
#include "core/services/sales/voucher_use_push.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/scripts/rent_network.h"
#include "features/settings/lan/rent_limit_input.h"
#include "features/settings/settings_log.h"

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
      markRenewed([&sales](QString routerId, QString key, QString period, QString shopId) {
          return sales.markRenewed(std::move(routerId), std::move(key), std::move(period), std::move(shopId));
      }),
      unmarkRenewed([&sales](QString routerId, QString key, QString period) {
          return sales.unmarkRenewed(std::move(routerId), std::move(key), std::move(period));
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
    const QString batchId = newSaleBatchId(QStringLiteral("rent_"), clock.now());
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

QString FirestoreRentalSaleRecorder::periodOf(const PortLimitStamp& stamp) {
    if (stamp.untilNum > 0) return QStringLiteral("from %1 until %2").arg(stamp.fromNum).arg(stamp.untilNum);
    return QStringLiteral("lim %1 used %2").arg(stamp.limBytes).arg(stamp.usedBytes);
}

QCoro::Task<RenewalMark> FirestoreRentalSaleRecorder::markRenewal(RentalRenewal renewal) const {
    Outcome<bool> marked = Failure{FailureKind::general, QStringLiteral("no answer")};
    const QString key = rentSafeName(renewal.port);
    try {
        QCoro::Task<Outcome<bool>> asked = markRenewed(renewal.routerId, key, renewal.period, renewal.shopId);
        marked = co_await withDeadline(clock, stepTimeout, std::move(asked));
    } catch (const TimeoutException&) {
        marked = Failure{FailureKind::timeout, QStringLiteral("timed out marking the renewal")};
    } catch (...) {
        marked = failureOf(std::current_exception());
    }
    if (!marked.ok()) {
        qCDebug(lcSettings).noquote() << QStringLiteral("[RentedPorts] renewal of ") + renewal.port +
                                             QStringLiteral(" not marked: ") + marked.failure().text;
        co_return RenewalMark::unknown;
    }
    co_return marked.value() ? RenewalMark::marked : RenewalMark::renewedAlready;
}

QCoro::Task<> FirestoreRentalSaleRecorder::unmarkRenewal(RentalRenewal renewal) const {
    const QString key = rentSafeName(renewal.port);
    try {
        QCoro::Task<> asked = unmarkRenewed(renewal.routerId, key, renewal.period);
        co_await withDeadline(clock, stepTimeout, std::move(asked));
    } catch (...) {
        qCDebug(lcSettings).noquote() << QStringLiteral("[RentedPorts] renewal mark of ") + renewal.port +
                                             QStringLiteral(" stays: ") + failureText(std::current_exception());
    }
}

} // namespace qm
