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

bool Reseller::sameAs(const Reseller& o) const {
    return name == o.name && discountType == o.discountType && percentage == o.percentage && buy == o.buy &&
           free == o.free;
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

QCoro::Task<ResellerEdit> ResellerService::edit(QString routerId, Reseller edited, Reseller opened) {
    if (routerId.isEmpty() || opened.id.isEmpty()) co_return ResellerEdit::failed;
    const QString path = collectionOf(routerId) + QLatin1Char('/') + opened.id;
    const QVariantMap data = edited.toMap();
    ResellerEdit outcome = ResellerEdit::saved;
    cloud::TransactionBody body = [&](cloud::Transaction& tx) -> QCoro::Task<> {
        const cloud::DocumentSnapshot now = co_await tx.get(path);
        outcome = !now.exists                                           ? ResellerEdit::removedElsewhere
                  : !Reseller::fromDoc(now.id, now.data).sameAs(opened) ? ResellerEdit::changedElsewhere
                                                                        : ResellerEdit::saved;
        if (outcome == ResellerEdit::saved) tx.update(path, data);
    };
    try {
        co_await store_.runTransaction(body);
    } catch (...) {
        qCDebug(lcSales).noquote() << QStringLiteral("ResellerService: edit failed: ") +
                                          failureText(std::current_exception());
        co_return ResellerEdit::failed;
    }
    if (outcome != ResellerEdit::saved)
        qCDebug(lcSales).noquote()
            << QStringLiteral("ResellerService: edit of %1 refused: changed on another device").arg(opened.id);
    co_return outcome;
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
