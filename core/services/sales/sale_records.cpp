#include "core/services/sales/sale_records.h"

#include "core/utils/app_exception.h"
#include "core/utils/variant_number.h"
#include "platform/cloud/document_json.h"
#include "platform/cloud/document_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
    if (const std::optional<qint64> n = truncatedWhole(v)) return *n;
    throw AppException(QStringLiteral("Field ") + key + QStringLiteral(" is not a number"), FailureKind::invalidInput);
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

QString textOfBytes(std::string_view bytes) {
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? QString::fromLatin1(bytes.data(), qsizetype(bytes.size()))
                 : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A record's fields from their stored bytes, each read as the field visitor
// reads its value: the common forms straight, any other through its value.
struct StoredReading {
    RecordTexts& texts;
    LocalTimes& times;

    QVariant variant(std::string_view v) const { return texts.reader().readValue(v); }

    // As textValue; `share`: one copy for the records that hold the same text.
    QString text(std::string_view v, const QString& fallback = {}, bool share = true, bool trim = false) const {
        std::string_view bytes;
        if (cloud::model::storedPlainText(v, bytes)) {
            if (share) return texts.shared(bytes, trim);
            return trim ? textOfBytes(bytes).trimmed() : textOfBytes(bytes);
        }
        const QString t = v == "null" ? fallback : textValue(variant(v), fallback);
        return trim ? t.trimmed() : t;
    }
    qint64 number(std::string_view v, const QString& key) const {
        qint64 n = 0;
        if (cloud::model::storedWhole(v, n)) return n;
        if (v == "null") return 0;
        return numberField(variant(v), key);
    }
    std::optional<QDateTime> time(std::string_view v) const {
        qint64 ms = 0;
        if (cloud::model::storedTime(v, ms)) return times.toLocal(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        if (v == "null") return std::nullopt;
        return timeValue(variant(v), times);
    }
    // As noteRouter.
    QString router(std::string_view v) const {
        std::string_view bytes;
        if (cloud::model::storedPlainText(v, bytes)) return texts.shared(bytes);
        if (v == "null") return QString();
        return variant(v).toString();
    }
};

const QString kPrinted = QStringLiteral("printed");

// A stored name against a name of known length.
template <std::size_t N>
Q_ALWAYS_INLINE bool is(std::string_view name, const char (&field)[N]) {
    return name.size() == N - 1 && std::memcmp(name.data(), field, N - 1) == 0;
}

void readStoredBatch(const std::vector<cloud::model::StoredField>& fields, const StoredReading& in, SalesBatch& into,
                     QString* routerId) {
    for (const auto& [name, v] : fields) {
        switch (name.size()) {
        case 4:
            if (is(name, "type")) into.type = in.text(v, kPrinted);
            break;
        case 5:
            if (is(name, "count")) into.count = in.number(v, kCountField);
            break;
        case 8:
            // A batch's own id: no other record holds it.
            if (is(name, "batch_id")) into.batchId = in.text(v, {}, false);
            break;
        case 9:
            if (is(name, "plan_name"))
                into.planName = in.text(v);
            else if (is(name, "router_id") && routerId)
                *routerId = in.router(v);
            break;
        case 10:
            if (is(name, "unit_price"))
                into.unitPrice = in.number(v, kUnitPriceField);
            else if (is(name, "created_at"))
                into.createdAt = in.time(v);
            break;
        case 13:
            if (is(name, "creator_email"))
                into.creatorEmail = in.text(v);
            else if (is(name, "reseller_name"))
                into.resellerName = in.text(v);
            break;
        case 15:
            if (is(name, "discount_amount")) into.discountAmount = in.number(v, kDiscountAmountField);
            break;
        default: break;
        }
    }
}

void readStoredUse(const std::vector<cloud::model::StoredField>& fields, const StoredReading& in,
                   VoucherUsageRecord& into, QString* routerId) {
    for (const auto& [name, v] : fields) {
        switch (name.size()) {
        case 4:
            if (is(name, "type"))
                into.type = in.text(v, kPrinted);
            else if (is(name, "port"))
                into.port = in.text(v, {}, true, true);
            break;
        case 7:
            if (is(name, "used_at")) into.usedAt = in.time(v);
            break;
        case 8:
            if (is(name, "batch_id"))
                into.batchId = in.text(v);
            else if (is(name, "username"))
                into.username = in.text(v, {}, false);
            break;
        case 9:
            if (is(name, "plan_name")) {
                into.planName = in.text(v);
            } else if (is(name, "router_id")) {
                into.routerId = in.text(v);
                if (routerId) *routerId = into.routerId;
            }
            break;
        case 10:
            if (is(name, "unit_price")) into.unitPrice = in.number(v, kUnitPriceField);
            break;
        case 12:
            if (is(name, "point_server")) into.pointServer = in.text(v, {}, true, true);
            break;
        case 13:
            if (is(name, "creator_email")) into.creatorEmail = in.text(v);
            break;
        default: break;
        }
    }
}

// As isRental of the record's batch id, without making its text.
bool rentalOf(std::string_view v, const StoredReading& in) {
    std::string_view bytes;
    if (cloud::model::storedPlainText(v, bytes)) return bytes.substr(0, 5) == "rent_";
    return in.text(v, {}, false).startsWith(QLatin1String("rent_"));
}

void countStoredBatch(const std::vector<cloud::model::StoredField>& fields, const StoredReading& in,
                      CountedFields& into) {
    for (const auto& [name, v] : fields) {
        switch (name.size()) {
        case 5:
            if (is(name, "count")) into.count = in.number(v, kCountField);
            break;
        case 8:
            if (is(name, "batch_id")) into.rental = rentalOf(v, in);
            break;
        case 9:
            if (is(name, "router_id")) into.router = in.router(v);
            break;
        case 10:
            // Not counted, but a record of it would not read.
            if (is(name, "unit_price")) into.unitPrice = in.number(v, kUnitPriceField);
            break;
        case 13:
            if (is(name, "creator_email"))
                into.seller = in.text(v);
            else if (is(name, "reseller_name"))
                into.reseller = in.text(v);
            break;
        case 15:
            if (is(name, "discount_amount")) into.discount = in.number(v, kDiscountAmountField);
            break;
        default: break;
        }
    }
}

void countStoredUse(const std::vector<cloud::model::StoredField>& fields, const StoredReading& in,
                    CountedFields& into) {
    for (const auto& [name, v] : fields) {
        switch (name.size()) {
        case 8:
            if (is(name, "batch_id")) into.rental = rentalOf(v, in);
            break;
        case 9:
            if (is(name, "router_id")) into.router = in.text(v);
            break;
        case 10:
            if (is(name, "unit_price")) into.unitPrice = in.number(v, kUnitPriceField);
            break;
        case 13:
            if (is(name, "creator_email")) into.seller = in.text(v);
            break;
        default: break;
        }
    }
}

} // namespace
} // namespace sale_records_detail

RecordTexts::RecordTexts() = default;
RecordTexts::~RecordTexts() = default;

QString RecordTexts::shared(std::string_view bytes, bool trimmed) {
    // Eight bytes at a time into the hash; never 0.
    quint64 h = bytes.size() * 0x9E3779B97F4A7C15ULL + (trimmed ? 1 : 0);
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        quint64 word = 0;
        std::memcpy(&word, bytes.data() + at, std::min<std::size_t>(8, bytes.size() - at));
        h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    h |= 1;
    if ((used_ + 1) * 2 > table_.size()) grow();
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        Entry& e = table_[i];
        if (e.hash == 0) {
            QString text = sale_records_detail::textOfBytes(bytes);
            if (trimmed) text = text.trimmed();
            e.hash = h;
            e.trimmed = trimmed;
            e.bytes = QByteArray(bytes.data(), qsizetype(bytes.size()));
            e.text = std::move(text);
            ++used_;
            return e.text;
        }
        if (e.hash == h && e.trimmed == trimmed && e.bytes.size() == qsizetype(bytes.size()) &&
            std::memcmp(e.bytes.constData(), bytes.data(), bytes.size()) == 0)
            return e.text;
    }
}

void RecordTexts::grow() {
    const std::size_t size = std::max<std::size_t>(256, table_.size() * 2);
    std::vector<Entry> old = std::exchange(table_, std::vector<Entry>(size));
    const std::size_t mask = table_.size() - 1;
    for (Entry& e : old) {
        if (e.hash == 0) continue;
        std::size_t i = e.hash & mask;
        while (table_[i].hash != 0) i = (i + 1) & mask;
        table_[i] = std::move(e);
    }
}

cloud::model::DocumentReader& RecordTexts::reader() {
    if (!reader_) reader_ = std::make_unique<cloud::model::DocumentReader>();
    return *reader_;
}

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

void SalesBatch::readDocument(const cloud::FoundDocument& doc, LocalTimes& times, SalesBatch& into, QString* routerId,
                              RecordTexts* texts) {
    using namespace sale_records_detail;
    if (const auto* stored = texts ? doc.storedFields() : nullptr) {
        readStoredBatch(stored->fields(), StoredReading{*texts, times}, into, routerId);
        return;
    }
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

void SalesBatch::readStored(const std::vector<cloud::model::StoredField>& fields, LocalTimes& times,
                            RecordTexts& texts, SalesBatch& into) {
    sale_records_detail::readStoredBatch(fields, sale_records_detail::StoredReading{texts, times}, into, nullptr);
}

void SalesBatch::countStored(const std::vector<cloud::model::StoredField>& fields, LocalTimes& times,
                             RecordTexts& texts, CountedFields& into) {
    sale_records_detail::countStoredBatch(fields, sale_records_detail::StoredReading{texts, times}, into);
}

void VoucherUsageRecord::readStored(const std::vector<cloud::model::StoredField>& fields, LocalTimes& times,
                                    RecordTexts& texts, VoucherUsageRecord& into) {
    sale_records_detail::readStoredUse(fields, sale_records_detail::StoredReading{texts, times}, into, nullptr);
}

void VoucherUsageRecord::countStored(const std::vector<cloud::model::StoredField>& fields, LocalTimes& times,
                                     RecordTexts& texts, CountedFields& into) {
    sale_records_detail::countStoredUse(fields, sale_records_detail::StoredReading{texts, times}, into);
}

VoucherUsageRecord VoucherUsageRecord::fromMap(const QVariantMap& data) {
    return sale_records_detail::readUse(sale_records_detail::MapFields{data}, nullptr);
}

void VoucherUsageRecord::readDocument(const cloud::FoundDocument& doc, LocalTimes& times, VoucherUsageRecord& into,
                                      QString* routerId, RecordTexts* texts) {
    using namespace sale_records_detail;
    if (const auto* stored = texts ? doc.storedFields() : nullptr) {
        readStoredUse(stored->fields(), StoredReading{*texts, times}, into, routerId);
        return;
    }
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
