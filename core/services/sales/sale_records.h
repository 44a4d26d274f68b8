#pragma once

// The sales records as the sales screen and the reports read them: sale
// documents (one per batch, written by the sales service), voucher-use
// documents (written by the relay at a voucher's first use), the day-aligned
// period of a query and the description of one cloud query.

#include "core/scripts/plans/plan_name.h" // planDisplayNameOf
#include "platform/cloud/cloud_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

namespace cloud {
class FoundDocument;
namespace model {
class DocumentReader;
struct StoredField;
} // namespace model
} // namespace cloud

// Local times of the stamps of many records, converted once per hour of UTC
// time: a stamp within the last converted hour takes that hour's offset. The
// times are the same instants with the same local date and time of day, held
// as fixed offsets (compared and ordered without asking the zone again).
class LocalTimes {
public:
    QDateTime toLocal(const QDateTime& utc);

private:
    qint64 spanStart_ = 0;
    qint64 spanEnd_ = 0; // empty until the first stamp
    int offset_ = 0;
};

// The texts that repeat between the records of one read (sellers, plans,
// types, routers, ports, batches of uses): one copy each, shared.
class RecordTexts {
public:
    RecordTexts();
    ~RecordTexts();
    RecordTexts(const RecordTexts&) = delete;
    RecordTexts& operator=(const RecordTexts&) = delete;
    // The text of a stored text's bytes (UTF-8 without escapes), trimmed when asked.
    QString shared(std::string_view bytes, bool trimmed = false);
    // Reads the stored values that are not plain.
    cloud::model::DocumentReader& reader();

private:
    // Open addressing over a hash of the bytes; kept at most half full.
    struct Entry {
        quint64 hash = 0; // 0: empty
        bool trimmed = false;
        QByteArray bytes;
        QString text;
    };
    void grow();
    std::vector<Entry> table_;
    std::size_t used_ = 0;
    std::unique_ptr<cloud::model::DocumentReader> reader_;
};

// What the reports count of one sale or voucher use, read without the rest
// of its record. A number field that would not read throws as the record's read.
struct CountedFields {
    QString router;   // router_id
    QString seller;   // creator_email
    QString reseller; // reseller_name (sales)
    qint64 unitPrice = 0;
    qint64 count = 0;    // sales
    qint64 discount = 0; // sales
    bool rental = false; // a "rent_" batch id
};

// One sale document. fromMap throws AppException (invalidInput) when a number
// field holds something that is not a number.
struct SalesBatch {
    QString batchId;
    QString creatorEmail;
    QString planName;
    QString type = QStringLiteral("printed");
    qint64 unitPrice = 0;
    qint64 count = 0;
    std::optional<QDateTime> createdAt; // local time
    qint64 discountAmount = 0;
    QString resellerName;

    static SalesBatch fromMap(const QVariantMap& data);
    // The same, from a found document's fields (no map), with its times through
    // `times`, into a default record in place; a throw leaves `into` part written.
    // `routerId`, when given, gets the text of the document's router_id. With
    // `texts`, a document's stored form is read straight into the fields, the
    // repeated texts shared through them.
    static void readDocument(const cloud::FoundDocument& doc, LocalTimes& times, SalesBatch& into,
                             QString* routerId = nullptr, RecordTexts* texts = nullptr);
    // From a document's stored fields (as StoredFields gives them), into a
    // default record; countStored reads only what the reports count.
    static void readStored(const std::vector<cloud::model::StoredField>& fields, LocalTimes& times,
                           RecordTexts& texts, SalesBatch& into);
    static void countStored(const std::vector<cloud::model::StoredField>& fields, LocalTimes& times,
                            RecordTexts& texts, CountedFields& into);
    bool isRental() const { return batchId.startsWith(QLatin1String("rent_")); }
    QString displayName() const { return planDisplayNameOf(planName); }
};

// One voucher-use document.
struct VoucherUsageRecord {
    QString batchId;
    QString username;
    QString creatorEmail;
    QString planName;
    QString type = QStringLiteral("printed");
    qint64 unitPrice = 0;
    std::optional<QDateTime> usedAt; // local time
    QString routerId;
    QString port;
    QString pointServer;

    static VoucherUsageRecord fromMap(const QVariantMap& data);
    static void readDocument(const cloud::FoundDocument& doc, LocalTimes& times, VoucherUsageRecord& into,
                             QString* routerId = nullptr, RecordTexts* texts = nullptr);
    static void readStored(const std::vector<cloud::model::StoredField>& fields, LocalTimes& times,
                           RecordTexts& texts, VoucherUsageRecord& into);
    static void countStored(const std::vector<cloud::model::StoredField>& fields, LocalTimes& times,
                            RecordTexts& texts, CountedFields& into);
    bool isRental() const { return batchId.startsWith(QLatin1String("rent_")); }
    QString displayName() const { return planDisplayNameOf(planName); }
};

// Whole local days: from midnight of the first to 23:59:59.999 of the last.
struct SalesPeriod {
    QDateTime start;
    QDateTime end;

    static SalesPeriod of(const QDateTime& firstDay, const QDateTime& lastDay);
    // "<start µs>..<end µs>"
    QString key() const;
    QString toString() const;
};

// One cloud query: a collection (or a collection group by its name), equality
// filters in order and an optional inclusive time range.
struct SalesQuery {
    QString path;
    bool group = false;
    std::vector<std::pair<QString, QVariant>> equals;
    QString dateField; // empty: no range
    QDateTime from;
    QDateTime to;

    cloud::Query build() const;
    QString toString() const;
};

} // namespace qm

// Plain values without pointers into themselves: a list of many of them grows
// by reallocating its block, not by moving each record into fresh memory.
Q_DECLARE_TYPEINFO(qm::SalesBatch, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(qm::VoucherUsageRecord, Q_RELOCATABLE_TYPE);
