#include "core/services/sales/sale_records.h"

#include "core/utils/app_exception.h"

namespace qm {

namespace sale_records_detail {
namespace {

QString textOf(const QVariantMap& m, const char* key, const QString& fallback = {}) {
    const QVariant v = m.value(QString::fromLatin1(key));
    if (!v.isValid() || v.isNull()) return fallback;
    return v.toString();
}

qint64 numberOf(const QVariantMap& m, const char* key) {
    const QVariant v = m.value(QString::fromLatin1(key));
    if (!v.isValid() || v.isNull()) return 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    case QMetaType::Double: return static_cast<qint64>(v.toDouble()); // truncated toward zero
    default:
        throw AppException(QStringLiteral("Field ") + QString::fromLatin1(key) + QStringLiteral(" is not a number"),
                           FailureKind::invalidInput);
    }
}

std::optional<QDateTime> timeOf(const QVariantMap& m, const char* key) {
    const QVariant v = m.value(QString::fromLatin1(key));
    if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
    const QDateTime t = v.toDateTime();
    if (!t.isValid()) return std::nullopt;
    return t.toLocalTime();
}

QString valueText(const QVariant& v) {
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().toString(Qt::ISODateWithMs);
    return v.toString();
}

} // namespace
} // namespace sale_records_detail

SalesBatch SalesBatch::fromMap(const QVariantMap& data) {
    using namespace sale_records_detail;
    SalesBatch b;
    b.batchId = textOf(data, "batch_id");
    b.creatorEmail = textOf(data, "creator_email");
    b.planName = textOf(data, "plan_name");
    b.type = textOf(data, "type", QStringLiteral("printed"));
    b.unitPrice = numberOf(data, "unit_price");
    b.count = numberOf(data, "count");
    b.createdAt = timeOf(data, "created_at");
    b.discountAmount = numberOf(data, "discount_amount");
    b.resellerName = textOf(data, "reseller_name");
    return b;
}

VoucherUsageRecord VoucherUsageRecord::fromMap(const QVariantMap& data) {
    using namespace sale_records_detail;
    VoucherUsageRecord u;
    u.batchId = textOf(data, "batch_id");
    u.username = textOf(data, "username");
    u.creatorEmail = textOf(data, "creator_email");
    u.planName = textOf(data, "plan_name");
    u.type = textOf(data, "type", QStringLiteral("printed"));
    u.unitPrice = numberOf(data, "unit_price");
    u.usedAt = timeOf(data, "used_at");
    u.routerId = textOf(data, "router_id");
    u.port = textOf(data, "port").trimmed();
    u.pointServer = textOf(data, "point_server").trimmed();
    return u;
}

SalesPeriod SalesPeriod::of(const QDateTime& firstDay, const QDateTime& lastDay) {
    return {QDateTime(firstDay.date(), QTime(0, 0), Qt::LocalTime),
            QDateTime(lastDay.date(), QTime(23, 59, 59, 999), Qt::LocalTime)};
}

QString SalesPeriod::key() const {
    return QString::number(start.toMSecsSinceEpoch() * 1000) + QStringLiteral("..") +
           QString::number(end.toMSecsSinceEpoch() * 1000);
}

QString SalesPeriod::toString() const {
    return QStringLiteral("SalesPeriod(") + start.toString(Qt::ISODateWithMs) + QStringLiteral(" .. ") +
           end.toString(Qt::ISODateWithMs) + QLatin1Char(')');
}

cloud::Query SalesQuery::build() const {
    cloud::Query q = group ? cloud::Query::collectionGroup(path) : cloud::Query(path);
    for (const auto& [field, value] : equals) q.whereEqual(field, value);
    if (!dateField.isEmpty()) q.whereBetween(dateField, from.toUTC(), to.toUTC());
    return q;
}

QString SalesQuery::toString() const {
    QString out =
        (group ? QStringLiteral("collectionGroup(") : QStringLiteral("collection(")) + path + QLatin1Char(')');
    for (const auto& [field, value] : equals)
        out += QLatin1Char(' ') + field + QStringLiteral(" == ") + sale_records_detail::valueText(value);
    if (!dateField.isEmpty()) {
        out += QLatin1Char(' ') + dateField + QStringLiteral(" >= ") + from.toString(Qt::ISODateWithMs) +
               QLatin1Char(' ') + dateField + QStringLiteral(" <= ") + to.toString(Qt::ISODateWithMs);
    }
    return out;
}

} // namespace qm
