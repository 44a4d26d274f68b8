#include "core/services/sales/sale_records.h"

#include "core/utils/app_exception.h"
#include "platform/cloud/document_store.h"

namespace qm {

namespace sale_records_detail {
namespace {

// A record's fields by name, from a map or from a found document.
struct MapFields {
    const QVariantMap& m;
    QVariant operator()(const QString& key) const { return m.value(key); }
};

struct DocumentFields {
    const cloud::FoundDocument& doc;
    QVariant operator()(const QString& key) const { return doc.value(key); }
};

template <typename Fields>
QString textOf(const Fields& m, const QString& key, const QString& fallback = {}) {
    const QVariant v = m(key);
    if (!v.isValid() || v.isNull()) return fallback;
    return v.toString();
}

template <typename Fields>
qint64 numberOf(const Fields& m, const QString& key) {
    const QVariant v = m(key);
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

// Each conversion through `times` when given.
template <typename Fields>
std::optional<QDateTime> timeOf(const Fields& m, const QString& key, LocalTimes* times) {
    const QVariant v = m(key);
    if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
    const QDateTime t = v.toDateTime();
    if (!t.isValid()) return std::nullopt;
    return times ? times->toLocal(t) : t.toLocalTime();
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

namespace sale_records_detail {
namespace {

// Into `b` in place: a record of a long list is written where it stays.
template <typename Fields>
void readBatchInto(const Fields& data, LocalTimes* times, SalesBatch& b) {
    b.batchId = textOf(data, kBatchIdField);
    b.creatorEmail = textOf(data, kCreatorEmailField);
    b.planName = textOf(data, kPlanNameField);
    b.type = textOf(data, kTypeField, QStringLiteral("printed"));
    b.unitPrice = numberOf(data, kUnitPriceField);
    b.count = numberOf(data, kCountField);
    b.createdAt = timeOf(data, kCreatedAtField, times);
    b.discountAmount = numberOf(data, kDiscountAmountField);
    b.resellerName = textOf(data, kResellerNameField);
}

template <typename Fields>
SalesBatch readBatch(const Fields& data, LocalTimes* times) {
    SalesBatch b;
    readBatchInto(data, times, b);
    return b;
}

template <typename Fields>
void readUseInto(const Fields& data, LocalTimes* times, VoucherUsageRecord& u) {
    u.batchId = textOf(data, kBatchIdField);
    u.username = textOf(data, kUsernameField);
    u.creatorEmail = textOf(data, kCreatorEmailField);
    u.planName = textOf(data, kPlanNameField);
    u.type = textOf(data, kTypeField, QStringLiteral("printed"));
    u.unitPrice = numberOf(data, kUnitPriceField);
    u.usedAt = timeOf(data, kUsedAtField, times);
    u.routerId = textOf(data, kRouterIdField);
    u.port = textOf(data, kPortField).trimmed();
    u.pointServer = textOf(data, kPointServerField).trimmed();
}

template <typename Fields>
VoucherUsageRecord readUse(const Fields& data, LocalTimes* times) {
    VoucherUsageRecord u;
    readUseInto(data, times, u);
    return u;
}

} // namespace
} // namespace sale_records_detail

QDateTime LocalTimes::toLocal(const QDateTime& utc) {
    // A small table by instant: a newer stamp takes its slot.
    constexpr std::size_t kSlots = 1024;
    if (slots_.empty()) slots_.resize(kSlots);
    const qint64 ms = utc.toMSecsSinceEpoch();
    const auto h = static_cast<std::size_t>(static_cast<quint64>(ms / 1000) * 0x9E3779B97F4A7C15ULL >> 54);
    Slot& slot = slots_[h & (kSlots - 1)];
    if (slot.local.isValid() && slot.ms == ms) return slot.local;
    slot.ms = ms;
    slot.local = utc.toLocalTime();
    return slot.local;
}

SalesBatch SalesBatch::fromMap(const QVariantMap& data) {
    return sale_records_detail::readBatch(sale_records_detail::MapFields{data}, nullptr);
}

void SalesBatch::readDocument(const cloud::FoundDocument& doc, LocalTimes& times, SalesBatch& into) {
    sale_records_detail::readBatchInto(sale_records_detail::DocumentFields{doc}, &times, into);
}

VoucherUsageRecord VoucherUsageRecord::fromMap(const QVariantMap& data) {
    return sale_records_detail::readUse(sale_records_detail::MapFields{data}, nullptr);
}

void VoucherUsageRecord::readDocument(const cloud::FoundDocument& doc, LocalTimes& times, VoucherUsageRecord& into) {
    sale_records_detail::readUseInto(sale_records_detail::DocumentFields{doc}, &times, into);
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
