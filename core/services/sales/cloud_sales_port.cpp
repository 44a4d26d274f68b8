#include "core/services/sales/cloud_sales_port.h"

#include "core/services/sales/sales_log.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"
#include "core/scripts/plans/plan_name.h"
#include "platform/cloud/document_store.h"

namespace qm {

CloudSalesPort::CloudSalesPort(cloud::DocumentStore& documents, Clock& clock,
                               std::function<std::optional<QString>()> signedInEmail)
    : documents_(documents), clock_(clock), signedInEmail_(std::move(signedInEmail)) {}

QCoro::Task<SaleTracking> CloudSalesPort::trackingState(QString routerId) {
    if (routerId.isEmpty()) co_return SaleTracking::unknown;
    const auto now = clock_.monotonic();
    if (const auto it = cache_.constFind(routerId); it != cache_.constEnd() && now - it->at < kTrackingCacheFor)
        co_return it->on ? SaleTracking::on : SaleTracking::off;
    try {
        const auto snap = co_await documents_.get(QStringLiteral("routers/") + routerId);
        const QVariant v = snap.data.value(QStringLiteral("sale_tracking_enabled"));
        const bool on = snap.exists && v.typeId() == QMetaType::Bool && v.toBool();
        cache_.insert(routerId, Cached{on, clock_.monotonic()});
        co_return on ? SaleTracking::on : SaleTracking::off;
    } catch (...) {
        qCDebug(lcSales).noquote() << QStringLiteral("SalesService: tracking flag read failed: ") +
                                          redactSecrets(exceptionText(std::current_exception()));
    }
    co_return SaleTracking::unknown;
}

QCoro::Task<bool> CloudSalesPort::recordBatch(SaleBatchRecord record) {
    if (co_await trackingState(record.routerId) != SaleTracking::on) co_return true;
    const qint64 unitPrice = planPriceOf(record.planName).value_or(0);
    const qint64 retail = unitPrice * record.count;
    QVariantMap doc{{QStringLiteral("batch_id"), record.batchId},
                    {QStringLiteral("shop_id"), record.shopId},
                    {QStringLiteral("router_id"), record.routerId},
                    {QStringLiteral("plan_name"), record.planName},
                    {QStringLiteral("unit_price"), unitPrice},
                    {QStringLiteral("type"), record.cleanComment == QLatin1String("virtual")
                                                 ? QStringLiteral("virtual")
                                                 : QStringLiteral("printed")},
                    {QStringLiteral("count"), record.count},
                    {QStringLiteral("created_at"), cloud::FieldValue::serverTimestamp()},
                    {QStringLiteral("retail_amount"), retail},
                    {QStringLiteral("discount_amount"), qint64(0)},
                    {QStringLiteral("net_amount"), retail}};
    const auto email = signedInEmail_ ? signedInEmail_() : std::nullopt;
    doc.insert(QStringLiteral("creator_email"), email ? QVariant(*email) : QVariant());
    for (auto it = record.extra.cbegin(); it != record.extra.cend(); ++it) doc.insert(it.key(), it.value());
    const QString path = QStringLiteral("routers/") + record.routerId + QStringLiteral("/sales/") + record.batchId;
    const std::chrono::milliseconds pauses[] = {std::chrono::seconds(2), std::chrono::seconds(4)};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) co_await delay(clock_, pauses[attempt - 1]);
        try {
            co_await documents_.set(path, doc);
            co_return true;
        } catch (...) {
            qCDebug(lcSales).noquote() << QStringLiteral("SalesService: sale %1 attempt %2/3 failed: %3")
                                              .arg(record.batchId)
                                              .arg(attempt + 1)
                                              .arg(redactSecrets(exceptionText(std::current_exception())));
        }
    }
    co_return false;
}

} // namespace qm
