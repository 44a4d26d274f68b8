#pragma once

// The reports' figures of one load as counters per router, beside the rows
// themselves in a compact form (the stored bytes of the fields a record reads)
// that gives their records back when asked. Changing the router filter picks
// other counters; it reads no row.

#include "core/services/sales/sale_records.h"
#include "core/services/sales/sales_figures.h"

#include <QByteArray>
#include <QHash>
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
struct StoredRow;
}

class ReportCounts {
public:
    // A router id, or none for every router.
    using Filter = std::optional<QString>;

    ReportCounts();
    ~ReportCounts();
    ReportCounts(ReportCounts&&) noexcept;
    ReportCounts& operator=(ReportCounts&&) noexcept;

    // Documents as a read finds them, in any order (finish() puts them in
    // path order). One that does not read as its record is kept as its map
    // and counted nowhere: it fails only when a filter lets it through.
    void addSale(const cloud::FoundDocument& doc);
    void addUse(const cloud::FoundDocument& doc);
    // Rows as a read of stored rows hands them over, counted alike.
    void addSale(const cloud::StoredRow& row);
    void addUse(const cloud::StoredRow& row);
    // Rows read already, in their order.
    void addSale(const SalesBatch& b, const QString& routerId);
    void addUse(const VoucherUsageRecord& u, const QString& routerId);
    void addUnreadSale(const QVariantMap& data, const QString& routerId);
    void addUnreadUse(const QVariantMap& data, const QString& routerId);
    // Takes `later`'s rows (read apart, none finished yet) as if they had
    // been added here after this one's own.
    void append(ReportCounts&& later);
    // Puts the found documents in path order and drops what only reading needs.
    void finish();

    qsizetype salesSize() const { return qsizetype(sales_.rows.size()); }
    qsizetype usesSize() const { return qsizetype(uses_.rows.size()); }

    // Throws as the record's read does when a row that does not read passes.
    void checkReadable(const Filter& filter) const;

    // The figures of the rows that pass, as ReportFigures gives them over their records.
    qint64 usageTotal(const Filter& filter) const;
    qint64 sold(const Filter& filter) const;
    qint64 created(const Filter& filter) const;
    qint64 discount(const Filter& filter) const;
    QList<std::pair<QString, qint64>> resellerDiscounts(const Filter& filter) const;
    QList<UserSalesStat> userStats(const Filter& filter) const;

    // The records of the rows that pass, in order, rebuilt from the kept rows
    // at each call (about a microsecond or two a row): for the few figures
    // that list records, not for every figure.
    QList<SalesBatch> batches(const Filter& filter) const;
    QList<VoucherUsageRecord> usages(const Filter& filter) const;
    // The batches with a discount, in order.
    QList<SalesBatch> discounted(const Filter& filter) const;
    // The uses of one seller (as ReportFigures::userDetails picks them).
    QList<VoucherUsageRecord> usagesOf(const QString& seller, const Filter& filter) const;

private:
    static constexpr quint32 kNone = 0xFFFFFFFF;
    struct Row {
        quint32 at = 0;           // into bytes, or into records
        quint32 size = 0;         // kRecordRow, kUnreadRow, or the bytes' length
        quint32 router = 0;       // text index
        quint32 seller = kNone;   // text index; none for a row that does not read
        quint32 reseller = kNone; // text index of a discount's reseller
        bool discounted = false;
        quint16 chunk = 0;        // the bytes' own buffer (0) or one taken from another's rows
    };
    // A found row's path: a collection of the read, and its id (UTF-8) in Rows::ids.
    struct Place {
        quint32 collection = 0;
        quint32 at = 0;
        quint32 size = 0;
    };
    static constexpr quint32 kRecordRow = 0xFFFFFFFF;
    static constexpr quint32 kUnreadRow = 0xFFFFFFFE;

    template <typename Record>
    struct Rows {
        std::vector<char> bytes; // the kept fields of each stored row, end to end
        // Buffers of rows taken from others (appended): Row::chunk - 1.
        std::vector<std::vector<char>> taken;
        std::vector<Row> rows;
        QList<Record> records; // rows without a stored form
        QHash<qsizetype, QVariantMap> unread;
        // While reading: where each row's document lies, its id's bytes end
        // to end, and whether the rows came in path order so far.
        std::vector<Place> places;
        std::vector<char> ids;
        bool inOrder = true;
    };
    struct RouterTotals {
        qint64 usageTotal = 0;
        qint64 sold = 0;
        qint64 created = 0;
        qint64 discount = 0;
    };
    struct SellerTotals {
        qint64 revenue = 0;
        qint64 sold = 0;
        qint64 created = 0;
        qsizetype firstUse = -1;
        qsizetype firstBatch = -1;
    };
    struct ResellerTotal {
        qint64 total = 0;
        qsizetype first = -1;
    };
    struct Reading;

    quint32 textIndex(const QString& text);
    RouterTotals& totalsOf(quint32 router);
    static quint64 keyOf(quint32 router, quint32 text) { return (quint64(router) << 32) | text; }
    // `shared`: the texts are of the open read (found through its cache).
    void countSale(const CountedFields& f, qsizetype index, Row& row, bool shared);
    void countUse(const CountedFields& f, qsizetype index, Row& row, bool shared);
    quint32 readTextIndex(const QString& text);
    using Count = void (ReportCounts::*)(const CountedFields&, qsizetype, Row&, bool);
    // Keeps the read row's wanted fields as a row and counts it; false when a
    // value is too long to keep (nothing kept or counted then).
    template <typename Record>
    bool keepCounted(Rows<Record>& rows, const std::vector<cloud::model::StoredField>& fields, quint32 wanted,
                     Count count);
    template <typename Record>
    void notePath(Rows<Record>& rows, const cloud::FoundDocument& doc);
    template <typename Record>
    void notePlace(Rows<Record>& rows, quint32 collection, std::string_view id, qsizetype atMost);
    template <typename Record>
    bool pathLess(const Rows<Record>& rows, const Place& a, const Place& b) const;
    template <typename Record>
    QString pathOf(const Rows<Record>& rows, const Place& p) const;
    quint32 collectionIndex(QStringView collection);
    Reading& reading();
    template <typename Record>
    void putInPathOrder(Rows<Record>& rows);
    // `texts` and `collections`: the other's indices as this one's.
    template <typename Record>
    void appendRows(Rows<Record>& into, Rows<Record>& from, const std::vector<quint32>& texts,
                    const std::vector<quint32>& collections);
    void recountFirsts();
    // kNone: every router; kNone - 1: a router of no row.
    quint32 routerOf(const Filter& filter) const;
    static bool passes(const Row& row, quint32 router) { return router == kNone || row.router == router; }
    template <typename Record>
    Record recordAt(const Rows<Record>& rows, qsizetype i, Reading& scratch) const;

    Rows<SalesBatch> sales_;
    Rows<VoucherUsageRecord> uses_;
    std::vector<QString> texts_;
    QHash<QString, quint32> textIndex_;
    std::vector<RouterTotals> routers_; // by text index
    QHash<quint64, SellerTotals> sellers_;
    QHash<quint64, ResellerTotal> resellers_;
    std::unique_ptr<Reading> reading_;
};

} // namespace qm
