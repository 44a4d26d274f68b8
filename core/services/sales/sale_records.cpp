#include "core/services/sales/sale_records.h"

#include "core/utils/app_exception.h"

namespace qm {

namespace sale_records_detail {
namespace {

QString textOf(const QVariantMap& m, const QString& key, const QString& fallback = {}) {
    const QVariant v = m.value(key);
    if (!v.isValid() || v.isNull()) return fallback;
    return v.toString();
}

qint64 numberOf(const QVariantMap& m, const QString& key) {
    const QVariant v = m.value(key);
    if (!v.isValid() || v.isNull()) return 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    case QMetaType::Double: return static_cast<qint64>(v.toDouble()); // truncated toward zero
    default:
        throw AppException(QStringLiteral("Field ") + key + QStringLiteral(" is not a number"),
                           FailureKind::invalidInput);
    }
}

std::optional<QDateTime> timeOf(const QVariantMap& m, const QString& key) {
    const QVariant v = m.value(key);
    if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
    const QDateTime t = v.toDateTime();
    if (!t.isValid()) return std::nullopt;
    return t.toLocalTime();
}

// Field names made once: the readers run per record.
const QString kBatchIdField = QStringLiteral("batch_id");
const QString kCountField = QStringLiteral("count");
const QString kCreatedAtField = QStringLiteral("created_at");
const QString kCreatorEmailField = QStringLiteral("creator_email");
const QString kDiscountAmountField = QStringLiteral("discount_amount");
const QString kPlanNameField = QStringLiteral("plan_name");
const QString kPointServerField = QStringLiteral("point_server");
const QString kPortField = QStringLiteral("port");
const QString kResellerNameField = QStringLiteral("reseller_name");
const QString kRouterIdField = QStringLiteral("router_id");
const QString kTypeField = QStringLiteral("type");
const QString kUnitPriceField = QStringLiteral("unit_price");
const QString kUsedAtField = QStringLiteral("used_at");
const QString kUsernameField = QStringLiteral("username");

QString valueText(const QVariant& v) {
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().toString(Qt::ISODateWithMs);
    return v.toString();
}

} // namespace
} // namespace sale_records_detail

SalesBatch SalesBatch::fromMap(const QVariantMap& data) {
    using namespace sale_records_detail;
    SalesBatch b;
    b.batchId = textOf(data, kBatchIdField);
    b.creatorEmail = textOf(data, kCreatorEmailField);
    b.planName = textOf(data, kPlanNameField);
    b.type = textOf(data, kTypeField, QStringLiteral("printed"));
    b.unitPrice = numberOf(data, kUnitPriceField);
    b.count = numberOf(data, kCountField);
    b.createdAt = timeOf(data, kCreatedAtField);
    b.discountAmount = numberOf(data, kDiscountAmountField);
    b.resellerName = textOf(data, kResellerNameField);
    return b;
}

VoucherUsageRecord VoucherUsageRecord::fromMap(const QVariantMap& data) {
    using namespace sale_records_detail;
    VoucherUsageRecord u;
    u.batchId = textOf(data, kBatchIdField);
    u.username = textOf(data, kUsernameField);
    u.creatorEmail = textOf(data, kCreatorEmailField);
    u.planName = textOf(data, kPlanNameField);
    u.type = textOf(data, kTypeField, QStringLiteral("printed"));
    u.unitPrice = numberOf(data, kUnitPriceField);
    u.usedAt = timeOf(data, kUsedAtField);
    u.routerId = textOf(data, kRouterIdField);
    u.port = textOf(data, kPortField).trimmed();
    u.pointServer = textOf(data, kPointServerField).trimmed();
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
