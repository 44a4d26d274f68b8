#include "core/services/sales/sale_records.h"

#include "core/utils/app_exception.h"
#include "platform/cloud/document_store.h"

#include <cstring>

namespace qm {

namespace sale_records_detail {
namespace {

// A record's fields by name, from a map.
struct MapFields {
    const QVariantMap& m;
    QVariant operator()(const QString& key) const { return m.value(key); }
};

template <typename Fields>
QString textOf(const Fields& m, const QString& key, const QString& fallback = {}) {
    const QVariant v = m(key);
    if (!v.isValid() || v.isNull()) return fallback;
    return v.toString();
}

qint64 numberField(const QVariant& v, const QString& key) {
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

template <typename Fields>
qint64 numberOf(const Fields& m, const QString& key) {
    return numberField(m(key), key);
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

namespace sale_records_detail {
namespace {

Q_ALWAYS_INLINE bool isField(const QString& name, const QString& field) {
    return name.size() == field.size() &&
           std::memcmp(name.constData(), field.constData(), std::size_t(name.size()) * sizeof(QChar)) == 0;
}

QString textValue(const QVariant& v, const QString& fallback = {}) {
    // A text (most fields) is taken as it is held, without a conversion.
    if (v.typeId() == QMetaType::QString && !v.data_ptr().is_null) return *static_cast<const QString*>(v.constData());
    if (!v.isValid() || v.isNull()) return fallback;
    return v.toString();
}

std::optional<QDateTime> timeValue(const QVariant& v, LocalTimes& times) {
    if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
    const QDateTime t = v.toDateTime();
    if (!t.isValid()) return std::nullopt;
    return times.toLocal(t);
}

// A router_id field's text, as the reports keep it beside each record.
void noteRouter(const QString& name, const QVariant& v, QString* routerId) {
    if (routerId && isField(name, kRouterIdField)) *routerId = v.isNull() ? QString() : v.toString();
}

} // namespace
} // namespace sale_records_detail

QDateTime LocalTimes::toLocal(const QDateTime& utc) {
    const qint64 ms = utc.toMSecsSinceEpoch();
    if (ms >= spanStart_ && ms < spanEnd_) return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset_);
    const int offset = utc.toLocalTime().offsetFromUtc();
    // The stamp's UTC hour keeps its offset when both of its ends have it: the
    // zone changes offset at most once in an hour. Else this stamp alone.
    constexpr qint64 kHour = 3'600'000;
    const qint64 start = ms - ((ms % kHour) + kHour) % kHour;
    const auto offsetAt = [](qint64 at) { return QDateTime::fromMSecsSinceEpoch(at, Qt::LocalTime).offsetFromUtc(); };
    if (offsetAt(start) == offset && offsetAt(start + kHour - 1) == offset) {
        spanStart_ = start;
        spanEnd_ = start + kHour;
        offset_ = offset;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
}

SalesBatch SalesBatch::fromMap(const QVariantMap& data) {
    return sale_records_detail::readBatch(sale_records_detail::MapFields{data}, nullptr);
}

void SalesBatch::readDocument(const cloud::FoundDocument& doc, LocalTimes& times, SalesBatch& into, QString* routerId) {
    using namespace sale_records_detail;
    // One pass over the fields, each into its member; absent ones keep the
    // default. The name's length picks the few names it can be.
    doc.visitFields([&](const QString& name, const QVariant& v) {
        switch (name.size()) {
        case 4:
            if (isField(name, kTypeField)) into.type = textValue(v, QStringLiteral("printed"));
            break;
        case 5:
            if (isField(name, kCountField)) into.count = numberField(v, kCountField);
            break;
        case 8:
            if (isField(name, kBatchIdField)) into.batchId = textValue(v);
            break;
        case 9:
            if (isField(name, kPlanNameField))
                into.planName = textValue(v);
            else
                noteRouter(name, v, routerId);
            break;
        case 10:
            if (isField(name, kUnitPriceField))
                into.unitPrice = numberField(v, kUnitPriceField);
            else if (isField(name, kCreatedAtField))
                into.createdAt = timeValue(v, times);
            break;
        case 13:
            if (isField(name, kCreatorEmailField))
                into.creatorEmail = textValue(v);
            else if (isField(name, kResellerNameField))
                into.resellerName = textValue(v);
            break;
        case 15:
            if (isField(name, kDiscountAmountField)) into.discountAmount = numberField(v, kDiscountAmountField);
            break;
        default: break;
        }
    });
}

VoucherUsageRecord VoucherUsageRecord::fromMap(const QVariantMap& data) {
    return sale_records_detail::readUse(sale_records_detail::MapFields{data}, nullptr);
}

void VoucherUsageRecord::readDocument(const cloud::FoundDocument& doc, LocalTimes& times, VoucherUsageRecord& into,
                                      QString* routerId) {
    using namespace sale_records_detail;
    doc.visitFields([&](const QString& name, const QVariant& v) {
        switch (name.size()) {
        case 4:
            if (isField(name, kTypeField))
                into.type = textValue(v, QStringLiteral("printed"));
            else if (isField(name, kPortField))
                into.port = textValue(v).trimmed();
            break;
        case 7:
            if (isField(name, kUsedAtField)) into.usedAt = timeValue(v, times);
            break;
        case 8:
            if (isField(name, kBatchIdField))
                into.batchId = textValue(v);
            else if (isField(name, kUsernameField))
                into.username = textValue(v);
            break;
        case 9:
            if (isField(name, kPlanNameField)) {
                into.planName = textValue(v);
            } else if (isField(name, kRouterIdField)) {
                noteRouter(name, v, routerId);
                into.routerId = textValue(v);
            }
            break;
        case 10:
            if (isField(name, kUnitPriceField)) into.unitPrice = numberField(v, kUnitPriceField);
            break;
        case 12:
            if (isField(name, kPointServerField)) into.pointServer = textValue(v).trimmed();
            break;
        case 13:
            if (isField(name, kCreatorEmailField)) into.creatorEmail = textValue(v);
            break;
        default: break;
        }
    });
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
