/*
 * Reads from the cloud store whether a router's sales are tracked, writes one document per batch
 * sold, and keeps the renewal marks of rented ports. recordBatch first asks trackingState, then
 * has saleDocument lay out the fields with the sums of amountsOf, which takes the unit price out
 * of the plan name. Marks go through transactions and do not depend on the tracking flag.
 * Exceptions from the store are caught here: they come back as unknown, as a Failure or, in
 * unmarkRenewed, only as a log line.
 */
#include "core/services/sales/sales_service.h"

#include "core/services/sales/sales_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "platform/cloud/document_store.h"

#include <algorithm>

namespace qm {

namespace sales_service_detail {
namespace {

// Bounds both the flag reads and the document writes of recordBatch. The waits grow with the try,
// so 3 gives 2 s and 4 s; a fourth would add 6 s to each.
constexpr int kAttempts = 3;

} // namespace
} // namespace sales_service_detail

// The store and the clock are kept by reference, so both must outlive the service.
SalesService::SalesService(cloud::DocumentStore& documents, Clock& clock, EmailSource signedInEmail)
    : documents_(documents), clock_(clock), signedInEmail_(std::move(signedInEmail)) {}

QCoro::Task<SaleTracking> SalesService::trackingState(QString routerId) {
    if (routerId.isEmpty()) co_return SaleTracking::unknown;
    // Age is measured on the monotonic clock, so a change of the wall clock neither ages nor
    // renews a kept flag.
    if (const auto it = cache_.constFind(routerId);
        it != cache_.constEnd() && clock_.monotonic() - it->at < kFlagFreshFor)
        co_return it->on ? SaleTracking::on : SaleTracking::off;
    try {
        const auto snap = co_await documents_.get(QStringLiteral("routers/") + routerId);
        // The type is checked before toBool(), which would also turn the text "true" or the number
        // 1 into true.
        const QVariant v = snap.data.value(QStringLiteral("sale_tracking_enabled"));
        const bool on = snap.exists && v.typeId() == QMetaType::Bool && v.toBool();
        // Off is kept as well, also for a missing router document. A failed read never gets here,
        // so the retries in recordBatch ask the cloud again.
        cache_.insert(routerId, Cached{on, clock_.monotonic()});
        co_return on ? SaleTracking::on : SaleTracking::off;
    } catch (...) {
        qCDebug(lcSales).noquote() << QStringLiteral("SalesService: tracking flag read failed: ") +
                                          failureText(std::current_exception());
    }
    co_return SaleTracking::unknown;
}

QCoro::Task<bool> SalesService::isTrackingEnabled(QString routerId) {
    co_return co_await trackingState(routerId) == SaleTracking::on;
}

// Works from the last "_", so a name before it may hold underscores: "a_b_1:2:3:4:5:6:500" gives
// 500. Fewer than seven fields, or a seventh such as "5.00", gives 0, the same as a free plan.
qint64 SalesService::parsePriceFromPlan(const QString& planName) {
    const qsizetype at = planName.lastIndexOf(QLatin1Char('_'));
    if (at < 0 || at == planName.size() - 1) return 0;
    const QStringList fields = planName.mid(at + 1).split(QLatin1Char(':'));
    if (fields.size() < 7) return 0;
    bool ok = false;
    const qint64 price = fields.at(6).trimmed().toLongLong(&ok);
    if (!ok) {
        qCDebug(lcSales).noquote() << QStringLiteral("SalesService: could not parse price from \"%1\": %2")
                                          .arg(planName, QStringLiteral("not a whole number"));
        return 0;
    }
    return price;
}

QString SalesService::normaliseType(const QString& cleanComment) {
    return cleanComment == QLatin1String("virtual") ? QStringLiteral("virtual") : QStringLiteral("printed");
}

SalesService::Amounts SalesService::amountsOf(const QString& planName, qint64 count,
                                              const std::optional<Reseller>& reseller) {
    Amounts a;
    a.unitPrice = parsePriceFromPlan(planName);
    a.retail = a.unitPrice * count;
    // Without a reseller, or with a count or price below 1, the discount stays 0 and net equals
    // retail.
    if (reseller && count >= 1 && a.unitPrice >= 1) {
        if (reseller->discountType == ResellerDiscountType::freeCount) {
            // Only full groups of bought plus free vouchers earn free ones. With buy 10, free 1, a
            // count of 25 and a price of 500, the group is 11, 25 / 11 gives 2 groups, and the
            // discount is 2 × 1 × 500 = 1000 of 12500.
            const qint64 group = reseller->buy + reseller->free;
            if (group >= 1 && reseller->free >= 1) a.discount = (count / group) * reseller->free * a.unitPrice;
        } else if (reseller->percentage > 0) {
            // The fraction is dropped: 10 percent of 333 is 33, leaving a net of 300.
            a.discount = a.retail * reseller->percentage / 100;
        }
        // A percentage above 100 is cut to the retail sum, so net does not fall below 0. The inner
        // max keeps the upper bound from falling under the lower one, which std::clamp requires.
        a.discount = std::clamp<qint64>(a.discount, 0, std::max<qint64>(a.retail, 0));
    }
    a.net = a.retail - a.discount;
    return a;
}

QVariantMap SalesService::saleDocument(const SaleBatchRecord& record, const std::optional<QString>& creatorEmail) {
    const Amounts a = amountsOf(record.planName, record.count, record.reseller);
    QVariantMap doc{{QStringLiteral("batch_id"), record.batchId},
                    {QStringLiteral("shop_id"), record.shopId},
                    {QStringLiteral("router_id"), record.routerId},
                    {QStringLiteral("creator_email"), creatorEmail ? QVariant(*creatorEmail) : QVariant()},
                    {QStringLiteral("plan_name"), record.planName},
                    {QStringLiteral("unit_price"), a.unitPrice},
                    {QStringLiteral("type"), normaliseType(record.cleanComment)},
                    {QStringLiteral("count"), record.count},
                    {QStringLiteral("created_at"), cloud::FieldValue::serverTimestamp()},
                    {QStringLiteral("retail_amount"), a.retail},
                    {QStringLiteral("discount_amount"), a.discount},
                    {QStringLiteral("net_amount"), a.net}};
    if (record.reseller) {
        doc.insert(QStringLiteral("reseller_id"), record.reseller->id);
        doc.insert(QStringLiteral("reseller_name"), record.reseller->name);
        doc.insert(QStringLiteral("reseller_summary"), record.reseller->summary());
    }
    // Inserting replaces a key already there, so an extra field named like a standard one wins
    // over it.
    for (auto it = record.extra.cbegin(); it != record.extra.cend(); ++it) doc.insert(it.key(), it.value());
    return doc;
}

QCoro::Task<Outcome<void>> SalesService::recordBatch(SaleBatchRecord record) {
    if (record.routerId.isEmpty()) co_return Outcome<void>();
    SaleTracking tracking = co_await trackingState(record.routerId);
    // Only unknown is retried; on and off are final answers. The first read plus two more make
    // three in all.
    for (int retry = 1; tracking == SaleTracking::unknown && retry < sales_service_detail::kAttempts; ++retry) {
        co_await delay(clock_, std::chrono::seconds(2 * retry));
        tracking = co_await trackingState(record.routerId);
    }
    if (tracking == SaleTracking::unknown) {
        const QString text = QStringLiteral("SalesService: tracking flag unreadable; batch ") + record.batchId +
                             QStringLiteral(" not recorded");
        qCDebug(lcSales).noquote() << text;
        co_return Outcome<void>(Failure{FailureKind::general, text});
    }
    if (tracking == SaleTracking::off) co_return Outcome<void>();

    // Asked once, before the write attempts, so each attempt carries the same creator. A missing
    // email does not stop the write; the creator field is then null.
    std::optional<QString> email = signedInEmail_ ? signedInEmail_() : std::nullopt;
    if (!email || email->isEmpty())
        qCDebug(lcSales).noquote() << QStringLiteral("SalesService: no signed-in email; batch will be unattributed");
    const QVariantMap doc = saleDocument(record, email);
    const QString path = QStringLiteral("routers/") + record.routerId + QStringLiteral("/sales/") + record.batchId;
    Failure last;
    // Each attempt writes the same path, so a batch keeps a single sale document however many
    // tries it takes.
    for (int attempt = 1; attempt <= sales_service_detail::kAttempts; ++attempt) {
        try {
            co_await documents_.set(path, doc);
            ++recorded_;
            qCDebug(lcSales).noquote() << QStringLiteral("SalesService: recorded batch %1 (%2 vouchers)")
                                              .arg(record.batchId)
                                              .arg(record.count);
            co_return Outcome<void>();
        } catch (...) {
            // Tried again below; the last failure is the outcome's.
            last = failureOf(std::current_exception());
            qCDebug(lcSales).noquote() << QStringLiteral("SalesService: attempt %1/%2 failed: %3")
                                              .arg(attempt)
                                              .arg(sales_service_detail::kAttempts)
                                              .arg(last.text);
        }
        // The wait stands outside the handler because C++ allows no co_await inside a catch block.
        // None follows the last attempt.
        if (attempt < sales_service_detail::kAttempts) co_await delay(clock_, std::chrono::seconds(2 * attempt));
    }
    qCDebug(lcSales).noquote() << QStringLiteral("SalesService: gave up recording batch ") + record.batchId;
    co_return Outcome<void>(last);
}

// Compares with the last marked period only. After P1, marking P2 stores P2 with P1 as previous
// and answers true; P2 again writes nothing and answers false, which is a success and not a
// Failure.
QCoro::Task<Outcome<bool>> SalesService::markRenewed(QString routerId, QString key, QString period, QString shopId) {
    const QString path = QStringLiteral("routers/") + routerId + QStringLiteral("/rent_renewals/") + key;
    auto marked = std::make_shared<bool>(false);
    // The coroutine reaches its captures through the lambda object, so body must stay alive until
    // the transaction ends; as a local awaited below, it does. The shared flag carries the answer
    // out.
    cloud::TransactionBody body = [path, period, shopId, marked](cloud::Transaction& tx) -> QCoro::Task<> {
        const cloud::DocumentSnapshot was = co_await tx.get(path);
        // A missing document counts as an empty period, so an empty period given here would pass
        // for already marked.
        const QString last = was.exists ? was.data.value(QStringLiteral("period")).toString() : QString();
        *marked = last != period;
        if (!*marked) co_return;
        QVariantMap mark{{QStringLiteral("period"), period},
                         {QStringLiteral("previous"), last},
                         {QStringLiteral("shop_id"), shopId},
                         {QStringLiteral("marked_at"), cloud::FieldValue::serverTimestamp()}};
        tx.set(path, std::move(mark));
    };
    try {
        co_await documents_.runTransaction(body);
    } catch (...) {
        const Failure failure = failureOf(std::current_exception());
        qCDebug(lcSales).noquote()
            << QStringLiteral("SalesService: renewal mark %1 not made: %2").arg(key, failure.text);
        co_return failure;
    }
    co_return *marked;
}

QCoro::Task<> SalesService::unmarkRenewed(QString routerId, QString key, QString period) {
    const QString path = QStringLiteral("routers/") + routerId + QStringLiteral("/rent_renewals/") + key;
    cloud::TransactionBody body = [path, period](cloud::Transaction& tx) -> QCoro::Task<> {
        const cloud::DocumentSnapshot was = co_await tx.get(path);
        // Leaves the mark alone when it names another period, so a later renewal is not undone.
        if (!was.exists || was.data.value(QStringLiteral("period")).toString() != period) co_return;
        const QString previous = was.data.value(QStringLiteral("previous")).toString();
        // Goes one step back: P2 with previous P1 becomes P1 with an empty previous. With no
        // previous period the document is removed, as if never marked.
        if (previous.isEmpty()) {
            tx.remove(path);
            co_return;
        }
        QVariantMap back{{QStringLiteral("period"), previous}, {QStringLiteral("previous"), QString()}};
        tx.update(path, std::move(back));
    };
    try {
        co_await documents_.runTransaction(body);
    } catch (...) {
        // The failure is only logged, and the caller is not told. While the mark stays,
        // markRenewed answers false for this period.
        qCDebug(lcSales).noquote() << QStringLiteral("SalesService: renewal mark %1 stays: %2")
                                          .arg(key, failureText(std::current_exception()));
    }
}

} // namespace qm
