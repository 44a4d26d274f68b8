#include "core/services/sales/reseller.h"

#include "core/services/sales/sales_log.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "core/utils/variant_number.h"
#include "platform/cloud/document_store.h"

namespace qm {

namespace reseller_detail {
namespace {

qint64 wholeNumberOf(const QVariant& v) { return truncatedWhole(v).value_or(0); }

} // namespace
} // namespace reseller_detail

Reseller Reseller::fromDoc(const QString& id, const QVariantMap& data) {
    Reseller r;
    r.id = id;
    const QVariant name = data.value(QStringLiteral("name"));
    r.name = name.isNull() ? QString() : name.toString();
    r.discountType = data.value(QStringLiteral("discount_type")).toString() == QLatin1String("free_count")
                         ? ResellerDiscountType::freeCount
                         : ResellerDiscountType::percentage;
    r.percentage = reseller_detail::wholeNumberOf(data.value(QStringLiteral("percentage")));
    r.buy = reseller_detail::wholeNumberOf(data.value(QStringLiteral("buy")));
    r.free = reseller_detail::wholeNumberOf(data.value(QStringLiteral("free")));
    return r;
}

QString Reseller::wireName(ResellerDiscountType type) {
    return type == ResellerDiscountType::freeCount ? QStringLiteral("free_count") : QStringLiteral("percentage");
}

QVariantMap Reseller::toMap() const {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("discount_type"), wireName(discountType)},
            {QStringLiteral("percentage"), percentage},
            {QStringLiteral("buy"), buy},
            {QStringLiteral("free"), free}};
}

QString Reseller::summary() const {
    if (discountType == ResellerDiscountType::freeCount)
        return QStringLiteral("Buy %1, get %2 free").arg(buy).arg(free);
    return QString::number(percentage) + QStringLiteral("% off");
}

ResellerService::ResellerService(cloud::DocumentStore& store, EmailSource signedInEmail)
    : store_(store), signedInEmail_(std::move(signedInEmail)) {}

QString ResellerService::collectionOf(const QString& routerId) {
    return QStringLiteral("routers/") + routerId + QStringLiteral("/resellers");
}

QCoro::Task<QList<Reseller>> ResellerService::fetchAll(QString routerId) {
    QList<Reseller> out;
    if (routerId.isEmpty()) co_return out;
    const QString collection = collectionOf(routerId);
    cloud::QuerySnapshot snap;
    bool ordered = false;
    try {
        cloud::Query byName(collection);
        byName.orderBy(QStringLiteral("name"));
        snap = co_await store_.query(byName);
        ordered = true;
    } catch (...) {
        qCDebug(lcSales).noquote() << QStringLiteral("ResellerService: fetchAll failed: ") +
                                          failureText(std::current_exception());
    }
    if (!ordered) {
        try {
            const cloud::Query plain(collection);
            snap = co_await store_.query(plain);
        } catch (...) {
            co_return out;
        }
    }
    for (const auto& doc : snap.docs) out.append(Reseller::fromDoc(doc.id, doc.data));
    co_return out;
}

QCoro::Task<bool> ResellerService::add(QString routerId, Reseller reseller) {
    if (routerId.isEmpty()) co_return false;
    QVariantMap data = reseller.toMap();
    data.insert(QStringLiteral("created_at"), cloud::FieldValue::serverTimestamp());
    const auto email = signedInEmail_ ? signedInEmail_() : std::nullopt;
    data.insert(QStringLiteral("created_by"), email && !email->isEmpty() ? *email : QStringLiteral("unknown"));
    const QString path = collectionOf(routerId) + QLatin1Char('/') + store_.newDocumentId();
    try {
        co_await store_.set(path, data);
        co_return true;
    } catch (...) {
        qCDebug(lcSales).noquote() << QStringLiteral("ResellerService: add failed: ") +
                                          failureText(std::current_exception());
    }
    co_return false;
}

QCoro::Task<bool> ResellerService::update(QString routerId, Reseller reseller) {
    if (routerId.isEmpty() || reseller.id.isEmpty()) co_return false;
    const QVariantMap data = reseller.toMap();
    const QString path = collectionOf(routerId) + QLatin1Char('/') + reseller.id;
    try {
        co_await store_.set(path, data, /*merge=*/true);
        co_return true;
    } catch (...) {
        qCDebug(lcSales).noquote() << QStringLiteral("ResellerService: update failed: ") +
                                          failureText(std::current_exception());
    }
    co_return false;
}

QCoro::Task<bool> ResellerService::remove(QString routerId, QString resellerId) {
    if (routerId.isEmpty() || resellerId.isEmpty()) co_return false;
    const QString path = collectionOf(routerId) + QLatin1Char('/') + resellerId;
    try {
        co_await store_.remove(path);
        co_return true;
    } catch (...) {
        qCDebug(lcSales).noquote() << QStringLiteral("ResellerService: delete failed: ") +
                                          failureText(std::current_exception());
    }
    co_return false;
}

} // namespace qm
