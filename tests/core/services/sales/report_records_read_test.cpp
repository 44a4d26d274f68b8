/*
 * Reads sales batches and voucher usages through the report readers and compares each record with
 * what fromMap makes of the same field map, so the map reading is the reference and few expected
 * values are written out by hand. Most tests build field maps, vary them with small lists of
 * changes, and hand them to one helper that writes them to two stores and reads them back by
 * period. One test skips the stores and reads single documents from their encoded form, and
 * another compares buffer addresses to see that repeated texts are shared. Local times depend on
 * TZ, which belongs to the whole process, so a test that needs a certain zone holds a scoped
 * object that sets it and later restores it.
 */
#include "core/services/sales/sales_reads.h"
#include "platform/cloud/document_json.h"
#include "platform/cloud/document_store.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/platform/cloud/cloud_test_support.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>

namespace qm::report_records_read_test {
namespace {

using namespace qm::cloud;

// Puts TZ back as it was, set or unset, and has the C library read it again.
class ZoneFor {
public:
    // Local time conversions follow the zone only while this object lives, so it has to be
    // declared before the times are read or compared. The setting is process-wide: two of these
    // must end in the reverse order of their making, as nested scopes do, or the wrong zone is put
    // back.
    explicit ZoneFor(const QByteArray& zone) {
        // qgetenv gives an empty array both for an unset variable and for one set to nothing.
        // Asking first keeps the two apart: saved_ stays without a value only when TZ was not set.
        if (qEnvironmentVariableIsSet("TZ")) saved_ = qgetenv("TZ");
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ZoneFor() {
        if (saved_)
            qputenv("TZ", *saved_);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    // A copy would restore TZ a second time, possibly while another zone is meant to be in force.
    ZoneFor(const ZoneFor&) = delete;
    ZoneFor& operator=(const ZoneFor&) = delete;

private:
    // No value means TZ was unset before, and the destructor then removes it instead of setting it
    // to an empty text.
    std::optional<QByteArray> saved_;
};

// The local reading of a time: its instant, its local date and time of day and its offset.
std::string localText(const std::optional<QDateTime>& t) {
    if (!t) return "none";
    // Comparing two QDateTime values with == looks only at the instant, so a right instant with a
    // wrong local date or offset would pass. Writing all parts out catches that. It also tells
    // apart the two passes of a repeated hour in autumn, where the wall clock reads 02:00 twice
    // but the offset is first 7200 and then 3600 seconds.
    return QString::number(t->toMSecsSinceEpoch()).toStdString() + " " +
           t->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString() + " " +
           std::to_string(t->offsetFromUtc()) + " " + t->date().toString(Qt::ISODate).toStdString();
}

// The checks are EXPECT and not ASSERT, so one differing field does not hide the others. A field
// added to the record has to be added here too, or a reader that gets it wrong goes unnoticed.
void expectSame(const SalesBatch& got, const SalesBatch& want) {
    EXPECT_EQ(got.batchId, want.batchId);
    EXPECT_EQ(got.creatorEmail, want.creatorEmail);
    EXPECT_EQ(got.planName, want.planName);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.unitPrice, want.unitPrice);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(localText(got.createdAt), localText(want.createdAt));
    EXPECT_EQ(got.discountAmount, want.discountAmount);
    EXPECT_EQ(got.resellerName, want.resellerName);
}

// The overload for usages lets the generic checks below call expectSame for either record type.
// The time goes through localText here as well, so its offset and local date count, not just its
// instant.
void expectSame(const VoucherUsageRecord& got, const VoucherUsageRecord& want) {
    EXPECT_EQ(got.batchId, want.batchId);
    EXPECT_EQ(got.username, want.username);
    EXPECT_EQ(got.creatorEmail, want.creatorEmail);
    EXPECT_EQ(got.planName, want.planName);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.unitPrice, want.unitPrice);
    EXPECT_EQ(localText(got.usedAt), localText(want.usedAt));
    EXPECT_EQ(got.routerId, want.routerId);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.pointServer, want.pointServer);
}

// Reads `docs` (path -> data) for the reports from the embedded store (row
// by row) and from the in-memory one (snapshots), and checks every record,
// its router and its unread state against what its map reads as.
void expectReadAsTheirMaps(const std::vector<std::pair<QString, QVariantMap>>& docs, const SalesPeriod& period) {
    FakeClock clock(QDateTime(QDate(2026, 3, 20), QTime(12, 0)));
    InMemoryDocumentStore memory(clock);
    cloudtest::EmbeddedBackend embedded;
    // One batch is built once and written to both stores, so a difference between their results
    // comes from the reading and not from the input.
    WriteBatch batch;
    for (const char* router : {"r1", "r2"})
        batch.set(QStringLiteral("routers/") + QLatin1String(router),
                  {{QStringLiteral("shop_id"), QStringLiteral("S")}});
    for (const auto& [path, data] : docs) batch.set(path, data);
    test::run(memory.commit(batch));
    embedded.cloud->embeddedDocuments().commitTrusted(batch);
    // The map sorts the documents by path, and the rows are expected back in that same order,
    // since records are matched by position. This is why the callers pad their ids with zeros:
    // without that, s10 would sort before s2.
    std::map<QString, QVariantMap> byPath(docs.begin(), docs.end());
    const std::pair<const char*, DocumentStore*> stores[] = {{"embedded", &embedded.docs()}, {"memory", &memory}};
    for (const auto& [what, store] : stores) {
        SCOPED_TRACE(what);
        const ReportRows rows = test::run(readReportRows(*store, QStringLiteral("S"), period));
        // Both parts are dereferenced below, so the helper stops here if either is absent. ASSERT
        // returns from the whole function, which means a failure for the embedded store leaves the
        // in-memory one unchecked.
        ASSERT_TRUE(rows.keptSales && rows.keptUsages);
        std::vector<QVariantMap> sales, uses;
        for (const auto& [path, data] : byPath)
            (path.contains(QLatin1String("/sales/")) ? sales : uses).push_back(data);
        // Works for both record types: kept is the rows' side, maps the field maps in path order,
        // and fromMap the reference reading. An ASSERT in here leaves only the lambda, so a wrong
        // number of sales does not stop the usages from being checked.
        const auto check = [](const auto& kept, const std::vector<QVariantMap>& maps, auto fromMap) {
            // The sizes must agree before anything is indexed. An unreadable document still takes
            // up a place in the records, so position i means the same document on both sides.
            ASSERT_EQ(std::size_t(kept.size()), maps.size());
            for (std::size_t i = 0; i < maps.size(); ++i) {
                SCOPED_TRACE(QJsonDocument::fromVariant(maps[i]).toJson(QJsonDocument::Compact).toStdString());
                const QVariant router = maps[i].value(QStringLiteral("router_id"));
                // The expected router comes from the router_id field and not from the document's
                // path. A missing or null field gives an empty text, and a number gives its
                // digits: 7 reads as "7".
                EXPECT_EQ(kept.routerIds[qsizetype(i)], router.isNull() ? QString() : router.toString());
                // Stays without a value when fromMap throws, which marks the document as one that
                // cannot be read.
                std::optional<std::decay_t<decltype(kept.records[0])>> want;
                try {
                    want = fromMap(maps[i]);
                } catch (...) {}
                // The index must be listed as unread exactly when the map reading throws. Both
                // directions matter: a bad record passed off as good fails here, and so does a
                // good one set aside.
                EXPECT_EQ(kept.unread.contains(qsizetype(i)), !want.has_value());
                if (want) expectSame(kept.records[qsizetype(i)], *want);
            }
        };
        check(*rows.keptSales, sales, [](const QVariantMap& m) { return SalesBatch::fromMap(m); });
        check(*rows.keptUsages, uses, [](const QVariantMap& m) { return VoucherUsageRecord::fromMap(m); });
    }
}

using Changes = std::vector<std::pair<QString, QVariant>>;

// Takes the map by value, so the caller's base stays unchanged and can be used again for the next
// case. An invalid QVariant removes the field, while one holding nullptr is valid and is stored as
// an explicit null. The two cases are separate inputs for the readers.
QVariantMap with(QVariantMap m, const Changes& more) {
    for (const auto& [k, v] : more) {
        if (v.isValid())
            m.insert(k, v);
        else
            m.remove(k);
    }
    return m;
}

// Odd and missing fields read into the same records as their maps do: the
// defaults, numbers truncated, texts of other types, trimmed ports, an
// unreadable number kept apart, routers missing, empty or given as numbers.
TEST(ReportRecordsRead, OddAndMissingFieldsReadAsTheirMapsRead) {
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 30), Qt::UTC);
    const QVariantMap sale{{QStringLiteral("shop_id"), QStringLiteral("S")},
                           {QStringLiteral("router_id"), QStringLiteral("r1")},
                           {QStringLiteral("batch_id"), QStringLiteral("1772870400000")},
                           {QStringLiteral("creator_email"), QStringLiteral("aye@shop.test")},
                           {QStringLiteral("plan_name"), QStringLiteral("Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0")},
                           {QStringLiteral("unit_price"), qint64(500)},
                           {QStringLiteral("type"), QStringLiteral("virtual")},
                           {QStringLiteral("count"), qint64(10)},
                           {QStringLiteral("created_at"), at},
                           {QStringLiteral("discount_amount"), qint64(50)},
                           {QStringLiteral("reseller_name"), QStringLiteral("Ko Aung")}};
    // A usage starts as a copy of the sale, so the fields common to both stay equal. Those that
    // only a sale carries are then dropped and the usage's own are added.
    QVariantMap use = sale;
    for (const char* k : {"count", "created_at", "discount_amount", "reseller_name"}) use.remove(QLatin1String(k));
    use.insert(QStringLiteral("username"), QStringLiteral("V1"));
    use.insert(QStringLiteral("used_at"), at);
    use.insert(QStringLiteral("port"), QStringLiteral("ether2"));
    use.insert(QStringLiteral("point_server"), QStringLiteral("hs1"));
    const QVariant none; // the field is left out
    const QVariant null = QVariant::fromValue(nullptr);
    // Each row is applied to the sale and to the usage alike, so a usage may also be given sale
    // fields such as count. No row touches shop_id, created_at or used_at: the documents stay
    // within the shop and March, and the size check counts on all of them coming back.
    const std::vector<Changes> changes = {
        {},
        {{QStringLiteral("type"), none}, {QStringLiteral("plan_name"), none}, {QStringLiteral("creator_email"), none}},
        {{QStringLiteral("type"), null}, {QStringLiteral("batch_id"), null}},
        {{QStringLiteral("unit_price"), 1500.7}, {QStringLiteral("discount_amount"), -2.5}},
        {{QStringLiteral("unit_price"), null}, {QStringLiteral("count"), none}},
        {{QStringLiteral("count"), QStringLiteral("ten")}},
        {{QStringLiteral("unit_price"), true}},
        {{QStringLiteral("router_id"), none}},
        {{QStringLiteral("router_id"), null}},
        {{QStringLiteral("router_id"), qint64(7)}},
        {{QStringLiteral("router_id"), QStringLiteral("r2")}, {QStringLiteral("batch_id"), qint64(1772870400000)}},
        {{QStringLiteral("port"), QStringLiteral("  Front desk ")},
         {QStringLiteral("point_server"), QStringLiteral(" hs1 ")}},
        {{QStringLiteral("port"), null}, {QStringLiteral("point_server"), none}, {QStringLiteral("username"), true}},
        {{QStringLiteral("plan_name"), QString::fromUtf8("\xe1\x80\x80\xe1\x80\xb9_1:0:0")},
         {QStringLiteral("note"), QStringLiteral("not read")}},
        {{QStringLiteral("reseller_name"), QVariantList{QStringLiteral("a")}}, {QStringLiteral("tags"), QVariantMap{}}},
    };
    std::vector<std::pair<QString, QVariantMap>> docs;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Three digits with leading zeros, so row 7 becomes "007" and path order is the order of
        // the rows.
        const QString id = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        docs.emplace_back(QStringLiteral("routers/r1/sales/s") + id, with(sale, changes[i]));
        docs.emplace_back(QStringLiteral("routers/r1/voucher_usage/u") + id, with(use, changes[i]));
    }
    expectReadAsTheirMaps(
        docs, SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0))));
}

// Values the stored form holds in other ways read as their maps read: texts
// with escapes, quotes and Myanmar letters, times and numbers stored as
// texts, nulls, numbers beyond the plain form, and documents whose names
// are not plain (read whole, the other way), readable or not.
TEST(ReportRecordsRead, ValuesOfEveryStoredFormReadAsTheirMapsRead) {
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 30), Qt::UTC);
    const QString myanmar = QString::fromUtf8("\xe1\x80\x80\xe1\x80\xad\xe1\x80\xaf\xe1\x80\x84\xe1\x80\xba");
    const QVariantMap common{{QStringLiteral("shop_id"), QStringLiteral("S")},
                             {QStringLiteral("router_id"), QStringLiteral("r1")},
                             {QStringLiteral("batch_id"), QStringLiteral("b1")},
                             {QStringLiteral("creator_email"), QStringLiteral("aye@shop.test")},
                             {QStringLiteral("plan_name"), QStringLiteral("Day_1:0:0")},
                             {QStringLiteral("unit_price"), qint64(500)},
                             {QStringLiteral("type"), QStringLiteral("printed")}};
    const QVariantMap sale = with(common, {{QStringLiteral("count"), qint64(10)},
                                           {QStringLiteral("created_at"), at},
                                           {QStringLiteral("discount_amount"), qint64(50)},
                                           {QStringLiteral("reseller_name"), QStringLiteral("Ko Aung")}});
    const QVariantMap use = with(common, {{QStringLiteral("username"), QStringLiteral("V1")},
                                          {QStringLiteral("used_at"), at},
                                          {QStringLiteral("port"), QStringLiteral("ether2")},
                                          {QStringLiteral("point_server"), QStringLiteral("hs1")}});
    const QVariant null = QVariant::fromValue(nullptr);
    // Holds characters that JSON must escape (quotes, a backslash, a tab, a line feed) next to a
    // slash, which need not be escaped, and letters outside ASCII. A reader that takes the stored
    // bytes as they are would return a different text.
    const QString quoted = QStringLiteral("Ko \"Aung\"\\ \t\n/ ") + myanmar;
    // As in the test above, the rows leave the shop and the times alone so that the query still
    // finds every document. Some rows name fields that only one of the two record types has; for
    // the other type they are simply extra fields.
    const std::vector<Changes> changes = {
        {{QStringLiteral("creator_email"), quoted}, {QStringLiteral("plan_name"), myanmar + QStringLiteral("_1:0:0")}},
        {{QStringLiteral("reseller_name"), quoted}, {QStringLiteral("username"), quoted}},
        {{QStringLiteral("port"), QStringLiteral(" \t") + myanmar + QStringLiteral(" ")},
         {QStringLiteral("point_server"), QStringLiteral("\"hs\" ")}},
        {{QStringLiteral("port"), null}, {QStringLiteral("point_server"), QStringLiteral("")}},
        {{QStringLiteral("unit_price"), QStringLiteral("500")}},
        {{QStringLiteral("count"), null}, {QStringLiteral("discount_amount"), null}},
        {{QStringLiteral("unit_price"), qint64(1234567890123456)}, {QStringLiteral("count"), qint64(-3)}},
        {{QStringLiteral("type"), qint64(2)}, {QStringLiteral("batch_id"), 1.5}},
        {{QStringLiteral("type"), QVariantMap{{QStringLiteral("a"), 1}}}, {QStringLiteral("router_id"), true}},
        {{QStringLiteral("router_id"), QStringLiteral("r\"2")}, {QStringLiteral("plan_name"), QStringLiteral("")}},
        // Names that are not plain: the document is read whole.
        {{QString::fromUtf8("n\xc3\xb6te"), QStringLiteral("x")}, {QStringLiteral("creator_email"), myanmar}},
        {{QString::fromUtf8("n\xc3\xb6te"), QStringLiteral("x")},
         {QStringLiteral("unit_price"), QStringLiteral("ten")}},
        {{QStringLiteral("a\"b"), qint64(1)}, {QStringLiteral("count"), QVariantList{}}},
    };
    // Every row yields one sale and one usage under the same number, so a failing position points
    // to the same row for both kinds.
    std::vector<std::pair<QString, QVariantMap>> docs;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const QString id = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        docs.emplace_back(QStringLiteral("routers/r1/sales/s") + id, with(sale, changes[i]));
        docs.emplace_back(QStringLiteral("routers/r1/voucher_usage/u") + id, with(use, changes[i]));
    }
    expectReadAsTheirMaps(
        docs, SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0))));
}

// A document handed over with its stored form, as the embedded store hands a plain row.
class StoredDocument final : public FoundDocument {
public:
    // Encodes the map and scans the result, and plain_ keeps whether the scan succeeded. The
    // encoded bytes are a member, so the memory given to the scan lives as long as stored_ does.
    // The scan runs in the body, after all members have been set up.
    explicit StoredDocument(const QVariantMap& data) : json_(model::encode(data)), data_(data) {
        plain_ = stored_.scan(json_.constData(), json_.size());
    }
    const QString& path() const override { return path_; }
    const QString& id() const override { return path_; }
    // A missing field and a stored null both give a QVariant for which isNull() is true. The
    // present flag tells them apart.
    QVariant value(const QString& field, bool* present = nullptr) const override {
        if (present) *present = data_.contains(field);
        return data_.value(field);
    }
    QVariantMap data() const override { return data_; }
    // Gives a null pointer when the scan failed, so a caller must check it and take the fields
    // from value() or data() instead.
    const model::StoredFields* storedFields() const override { return plain_ ? &stored_ : nullptr; }

private:
    QString path_ = QStringLiteral("routers/r1/sales/s1");
    QByteArray json_;
    QVariantMap data_;
    model::StoredFields stored_;
    bool plain_ = false;
};

// Read from their stored form, the fields of every type, times among them
// (which no period's query lets through unless stamps), read as their maps
// read: the same records, the same router, and a throw where the map throws.
TEST(ReportRecordsRead, StoredFormsOfEveryTypeReadAsTheirMaps) {
    // The zone is 6 hours 30 minutes ahead of UTC, so the stamp at 08:30 UTC must read as 15:00
    // with an offset of 23400 seconds. A time left in UTC would have the right instant but fail
    // the comparison of local texts.
    const ZoneFor tz("Asia/Yangon");
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 30), Qt::UTC);
    const QVariant null = QVariant::fromValue(nullptr);
    const QString myanmar = QString::fromUtf8("\xe1\x80\x80\xe1\x80\xad\xe1\x80\xaf\xe1\x80\x84\xe1\x80\xba");
    // Carries both created_at and used_at, so one document can be read as a sale and as a usage.
    // Fields such as type and plan_name are left out on purpose of the base, and so their defaults
    // are compared in nearly every row.
    const QVariantMap base{{QStringLiteral("router_id"), QStringLiteral("r1")},
                           {QStringLiteral("batch_id"), QStringLiteral("b1")},
                           {QStringLiteral("creator_email"), QStringLiteral("aye@shop.test")},
                           {QStringLiteral("unit_price"), qint64(500)},
                           {QStringLiteral("count"), qint64(10)},
                           {QStringLiteral("created_at"), at},
                           {QStringLiteral("used_at"), at},
                           {QStringLiteral("port"), QStringLiteral(" ether2 ")}};
    // Here the times do change, as no query has to find the documents. The number 1772872200000 is
    // the same instant as the stamp, in milliseconds since 1970, but stored as a plain number;
    // what it reads as is decided by fromMap.
    const std::vector<Changes> changes = {
        {},
        {{QStringLiteral("created_at"), at.toString(Qt::ISODateWithMs)},
         {QStringLiteral("used_at"), at.toString(Qt::ISODateWithMs)}},
        {{QStringLiteral("created_at"), null}, {QStringLiteral("used_at"), null}},
        {{QStringLiteral("created_at"), qint64(1772872200000)}, {QStringLiteral("used_at"), true}},
        // Not a stamp, and no form the fast reader reads: the document is read whole.
        {{QStringLiteral("created_at"), QVariantMap{{QStringLiteral("__qm_ts"), QStringLiteral("1")}}}},
        {{QStringLiteral("unit_price"), QStringLiteral("500")}},
        {{QStringLiteral("count"), 2.75}, {QStringLiteral("unit_price"), qint64(-12)}},
        {{QStringLiteral("count"), null}, {QStringLiteral("unit_price"), null}, {QStringLiteral("type"), null}},
        {{QStringLiteral("creator_email"), QStringLiteral("a\"b\\c\n") + myanmar},
         {QStringLiteral("port"), QStringLiteral("\t") + myanmar + QStringLiteral(" ")}},
        {{QStringLiteral("router_id"), null}, {QStringLiteral("batch_id"), qint64(42)}},
        {{QStringLiteral("router_id"), qint64(7)}, {QStringLiteral("type"), QVariantList{}}},
        {{QStringLiteral("router_id"), QStringLiteral("")}, {QStringLiteral("creator_email"), QStringLiteral("")}},
    };
    for (const Changes& change : changes) {
        const QVariantMap data = with(base, change);
        SCOPED_TRACE(QJsonDocument::fromVariant(data).toJson(QJsonDocument::Compact).toStdString());
        const StoredDocument doc(data);
        // Makes sure each row takes the path it is meant for. Only the row whose created_at is a
        // map may lack a stored form; if another row lost its own, the comparison below could pass
        // without having read stored fields at all.
        EXPECT_EQ(doc.storedFields() == nullptr,
                  data.value(QStringLiteral("created_at")).typeId() == QMetaType::QVariantMap);
        const QVariant router = data.value(QStringLiteral("router_id"));
        const QString wantRouter = router.isNull() ? QString() : router.toString();
        // The same pair is handed to the sale reading and then to the usage reading of this
        // document, and the next document starts with a new pair.
        LocalTimes times;
        RecordTexts texts;
        // Runs the two readings in separate try blocks, so a throw from one does not keep the
        // other from running. The record type is taken from what fromMap returns, which lets one
        // lambda serve both kinds.
        const auto check = [&](auto fromMap, auto read) {
            std::optional<std::decay_t<decltype(fromMap())>> want;
            try {
                want = fromMap();
            } catch (...) {}
            std::decay_t<decltype(fromMap())> got;
            QString gotRouter;
            bool threw = false;
            try {
                read(got, gotRouter);
            } catch (...) {
                threw = true;
            }
            // Either both readings throw or neither does. After a throw, got may be only partly
            // filled, so the fields are compared only when both succeeded.
            EXPECT_EQ(threw, !want.has_value());
            if (!want || threw) return;
            expectSame(got, *want);
            EXPECT_EQ(gotRouter, wantRouter);
        };
        check([&] { return SalesBatch::fromMap(data); },
              [&](SalesBatch& b, QString& r) { SalesBatch::readDocument(doc, times, b, &r, &texts); });
        check([&] { return VoucherUsageRecord::fromMap(data); },
              [&](VoucherUsageRecord& u, QString& r) { VoucherUsageRecord::readDocument(doc, times, u, &r, &texts); });
    }
}

// The texts that repeat between records are one copy, held by each record.
TEST(ReportRecordsRead, RepeatedTextsAreSharedBetweenRecords) {
    cloudtest::EmbeddedBackend embedded;
    WriteBatch batch;
    batch.set(QStringLiteral("routers/r1"), {{QStringLiteral("shop_id"), QStringLiteral("S")}});
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 30), Qt::UTC);
    // The batch ids alternate b0, b1, b0, b1 and the usernames all differ, while the other texts
    // are the same in each document. This gives texts shared by all records, texts shared by some
    // and texts that are not shared.
    for (int i = 0; i < 4; ++i) {
        const QString id = QString::number(i);
        batch.set(QStringLiteral("routers/r1/voucher_usage/u") + id,
                  {{QStringLiteral("shop_id"), QStringLiteral("S")},
                   {QStringLiteral("router_id"), QStringLiteral("r1")},
                   {QStringLiteral("batch_id"), QStringLiteral("b%1").arg(i % 2)},
                   {QStringLiteral("creator_email"), QStringLiteral("aye@shop.test")},
                   {QStringLiteral("plan_name"), QStringLiteral("Day_1:0:0")},
                   {QStringLiteral("port"), QStringLiteral("ether2")},
                   {QStringLiteral("username"), QStringLiteral("V") + id},
                   {QStringLiteral("used_at"), at}});
    }
    embedded.cloud->embeddedDocuments().commitTrusted(batch);
    const ReportRows rows = test::run(readReportRows(
        embedded.docs(), QStringLiteral("S"),
        SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0)))));
    ASSERT_TRUE(rows.keptUsages);
    const auto& uses = rows.keptUsages->records;
    // Stops before the indexing below if a record is missing.
    ASSERT_EQ(uses.size(), 4);
    for (qsizetype i = 1; i < uses.size(); ++i) {
        // constData() gives a pointer to QChar, so these checks compare addresses and not
        // characters. Equal texts in separate buffers would fail, which is the point of the test.
        EXPECT_EQ(uses[i].creatorEmail.constData(), uses[0].creatorEmail.constData());
        EXPECT_EQ(uses[i].planName.constData(), uses[0].planName.constData());
        EXPECT_EQ(uses[i].port.constData(), uses[0].port.constData());
        EXPECT_EQ(uses[i].routerId.constData(), uses[0].routerId.constData());
        // Record 2 must share its batch id with record 0, and record 3 with record 1. For i = 1
        // the record is compared with itself.
        EXPECT_EQ(uses[i].batchId.constData(), uses[i % 2].batchId.constData());
        EXPECT_EQ(uses[i].username, QStringLiteral("V") + QString::number(i));
    }
    // The two different batch ids must not end up in one buffer, which the checks in the loop
    // alone would not notice.
    EXPECT_NE(uses[1].batchId.constData(), uses[0].batchId.constData());
}

// Times are converted once per hour of many records: in a zone without
// summer time and in one with it, stamps on both sides of a day's end, of
// each change of the clocks and of an hour's end, a millisecond apart, read
// as the same local times as each converted on its own.
TEST(ReportRecordsRead, TimesReadAsLocalTimesAcrossDaysAndChangesOfTheClock) {
    struct Zone {
        const char* tz;
        std::vector<QDateTime> around; // UTC instants the stamps fall around
    };
    // Each instant is a turning point in its zone. In Yangon 17:30 UTC is midnight, and its offset
    // of a half hour makes local hours end at half past in UTC. In Berlin 23:00 UTC on 28 March is
    // the midnight before the change. On 25 October one millisecond takes the clock from
    // 02:59:59.999 at +2 hours to 02:00 at +1.
    const std::vector<Zone> zones = {
        {"Asia/Yangon",
         {QDateTime(QDate(2026, 3, 7), QTime(17, 30), Qt::UTC), QDateTime(QDate(2026, 3, 31), QTime(17, 30), Qt::UTC)}},
        // The clocks go forward at 01:00 UTC on the 29th and back at 01:00 UTC on 25 October.
        {"Europe/Berlin",
         {QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC), QDateTime(QDate(2026, 3, 28), QTime(23, 0), Qt::UTC),
          QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC)}},
        {"UTC", {QDateTime(QDate(2026, 3, 8), QTime(0, 0), Qt::UTC)}},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        // Set anew for each zone and put back at the end of each round. It has to outlive the call
        // below, because the period's bounds, the readings and the expected texts all use local
        // time.
        const ZoneFor tz(zone.tz);
        std::vector<std::pair<QString, QVariantMap>> docs;
        // Counts on through all instants of a zone. Starting again for each one would repeat the
        // paths, and later documents would replace earlier ones.
        int n = 0;
        for (const QDateTime& mid : zone.around) {
            // The steps come in pairs around an hour before, the instant itself and an hour after,
            // each pair one millisecond apart, so a conversion kept for one hour and used in the
            // next shows up. The last step is 24 hours later: from Berlin's midnight on 29 March
            // it lands at 01:00 on the 30th, as that day has only 23 hours.
            for (const qint64 step : {-3'600'001LL, -3'600'000LL, -60'000LL, -1LL, 0LL, 1LL, 59'999LL, 3'599'999LL,
                                      3'600'000LL, 86'400'000LL}) {
                const QDateTime t = mid.addMSecs(step);
                const QString id = QStringLiteral("%1").arg(n++, 3, 10, QLatin1Char('0'));
                // The id is also the batch id, so a record that comes back in the wrong place
                // differs in a field as well as in its time.
                const QVariantMap common{{QStringLiteral("shop_id"), QStringLiteral("S")},
                                         {QStringLiteral("router_id"), QStringLiteral("r1")},
                                         {QStringLiteral("batch_id"), id}};
                docs.emplace_back(QStringLiteral("routers/r1/sales/s") + id,
                                  with(common, {{QStringLiteral("created_at"), t}}));
                docs.emplace_back(QStringLiteral("routers/r1/voucher_usage/u") + id,
                                  with(common, {{QStringLiteral("used_at"), t}}));
            }
        }
        // The period spans the year, wide enough for every stamp in each zone. Berlin's second
        // instant lies before its first, so ids do not follow time there, and the rows must still
        // come back by path.
        expectReadAsTheirMaps(docs, SalesPeriod::of(QDateTime(QDate(2026, 1, 1), QTime(0, 0)),
                                                    QDateTime(QDate(2026, 12, 31), QTime(0, 0))));
    }
}

} // namespace
} // namespace qm::report_records_read_test
