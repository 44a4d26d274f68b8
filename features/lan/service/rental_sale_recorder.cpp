#include "features/lan/service/rental_sale_recorder.h"

#include "core/routeros/command_executor_service.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/scripts/rent_network.h"
#include "features/lan/model/rent_limit_input.h"
#include "features/lan/lan_log.h"

namespace qm {

FirestoreRentalSaleRecorder::FirestoreRentalSaleRecorder(SalesPort& sales, Clock& clock,
                                                         std::function<QString()> relayHost)
    : SaleRecorder(sales, clock, std::move(relayHost), QStringLiteral("[RentedPorts]")),
      markRenewed([&sales](QString routerId, QString key, QString period, QString shopId) {
          return sales.markRenewed(std::move(routerId), std::move(key), std::move(period), std::move(shopId));
      }),
      unmarkRenewed([&sales](QString routerId, QString key, QString period) {
          return sales.unmarkRenewed(std::move(routerId), std::move(key), std::move(period));
      }) {
    stepTimeout = kStepTimeout;
}

QCoro::Task<ExtensionSale> FirestoreRentalSaleRecorder::record(RentalSaleRequest request,
                                                               std::shared_ptr<CommandExecutorService> channel) const {
    ItemSale item;
    item.idPrefix = QStringLiteral("rent_");
    item.routerId = request.routerId;
    item.shopId = request.shopId;
    item.planName = request.planName;
    item.cleanComment = QStringLiteral("rent");
    item.extra = QVariantMap{{QStringLiteral("kind"), request.kind}, {QStringLiteral("port"), request.port}};
    item.code = rentSaleCode(request.port);
    co_return co_await recordSale(std::move(item), std::move(channel));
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
        marked = co_await withDeadline(clock, stepTimeout.value_or(kStepTimeout), std::move(asked));
    } catch (const TimeoutException&) {
        marked = Failure{FailureKind::timeout, QStringLiteral("timed out marking the renewal")};
    } catch (...) {
        marked = failureOf(std::current_exception());
    }
    if (!marked.ok()) {
        qCDebug(lcLan).noquote() << QStringLiteral("[RentedPorts] renewal of ") + renewal.port +
                                             QStringLiteral(" not marked: ") + marked.failure().text;
        co_return RenewalMark::unknown;
    }
    co_return marked.value() ? RenewalMark::marked : RenewalMark::renewedAlready;
}

QCoro::Task<> FirestoreRentalSaleRecorder::unmarkRenewal(RentalRenewal renewal) const {
    const QString key = rentSafeName(renewal.port);
    try {
        QCoro::Task<> asked = unmarkRenewed(renewal.routerId, key, renewal.period);
        co_await withDeadline(clock, stepTimeout.value_or(kStepTimeout), std::move(asked));
    } catch (...) {
        qCDebug(lcLan).noquote() << QStringLiteral("[RentedPorts] renewal mark of ") + renewal.port +
                                             QStringLiteral(" stays: ") + failureText(std::current_exception());
    }
}

} // namespace qm
