/*
 * Checks that the figures ReportCounts keeps as running counters equal those ReportFigures works
 * out from full record lists. One table of sales and voucher uses is written to several document
 * stores, then read once as records and once as counters. The records are narrowed by router with
 * pick, and both sides are flattened to texts so that content and order are compared together.
 * Later tests feed the counters by hand, crowd the rows with foreign fields, and check that rows
 * are kept in path order.
 */
#include "core/services/sales/report_counts.h"
#include "core/services/sales/sales_figures.h"
#include "core/services/sales/sales_reads.h"
#include "core/utils/app_exception.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/core/services/sales/reversing_store.h"
#include "tests/platform/cloud/cloud_test_support.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace qm::report_counts_test {
namespace {

using namespace qm::cloud;
using Filter = ReportCounts::Filter;

// One document of the table: a sale (count set) or a voucher use.
struct Doc {
    // Its last segment is also written as the username of a use, which lets namesOf tell the uses
    // apart.
    const char* path;
    const char* router; // nullptr: no router_id field
    const char* seller; // "": none
    const char* plan;
    QVariant price;     // a text: a record that does not read
    // The sign alone decides the kind of row in write(), so a sale of zero vouchers would still be
    // a sale.
    qint64 count = -1;  // >= 0: a sale
    qint64 discount = 0;
    const char* reseller = "";
    const char* batch = "";
    const char* type = "printed";
    const char* port = "";
    // Minutes after the base time given to write(). They do not follow the table's order, so an
    // order by time differs from one by path.
    int minute = 0;
};

const char* const kDay = "Day_1024:1:0:1:0:0:500";
const char* const kWeek = "Week_5120:1:0:7:0:0:3000";

// Three routers, four sellers and the unattributed, two plans, a refund, a
// port rental, discounts with and without a reseller, a use without a router,
// a use of a batch made before the period, and one unreadable row on r3.
const std::vector<Doc> kDocs = {
    {"routers/r1/sales/b1", "r1", "aye@shop.test", kDay, qint64(500), 10, 500, "Ko Aung", "b1", "printed", "", 5},
    {"routers/r1/sales/b2", "r1", "bo@shop.test", kWeek, qint64(3000), 4, 0, "", "b2", "virtual", "", 9},
    {"routers/r1/sales/rent_1", "r1", "bo@shop.test", kDay, qint64(0), 1, 0, "", "rent_1", "printed", "", 2},
    {"routers/r2/sales/b3", "r2", "", kDay, qint64(500), 20, 700, "Ma Hla", "b3", "printed", "", 7},
    {"routers/r2/sales/b4", "r2", "aye@shop.test", kDay, qint64(500), 5, 300, "", "b4", "virtual", "", 1},
    {"routers/r2/sales/b5", "r2", "chit@shop.test", kWeek, qint64(3000), 2, 200, "Ko Aung", "b5", "printed", "", 3},
    {"routers/r3/sales/b6", "r3", "bo@shop.test", kWeek, qint64(3000), 3, 0, "", "b6", "printed", "", 4},
    {"routers/r3/sales/b7", "r3", "aye@shop.test", kDay, QVariant(QStringLiteral("five")), 1, 0, "", "b7"},
    {"routers/r1/voucher_usage/u1", "r1", "aye@shop.test", kDay, qint64(500), -1, 0, "", "b1", "printed", "ether2", 6},
    {"routers/r1/voucher_usage/u2", "r1", "aye@shop.test", kDay, qint64(500), -1, 0, "", "b1", "printed", "ether3", 8},
    {"routers/r1/voucher_usage/u3", "r1", "bo@shop.test", kWeek, qint64(3000), -1, 0, "", "b2", "virtual", "", 11},
    {"routers/r1/voucher_usage/u4", "r1", "bo@shop.test", kDay, qint64(500), -1, 0, "", "rent_1", "printed", "", 12},
    {"routers/r1/voucher_usage/u5", "r1", "aye@shop.test", kDay, qint64(-500), -1, 0, "", "b1", "printed", "ether2", 13},
    {"routers/r2/voucher_usage/u6", "r2", "", kDay, qint64(500), -1, 0, "", "b3", "printed", "ether2", 10},
    {"routers/r2/voucher_usage/u7", "r2", "chit@shop.test", kWeek, qint64(3000), -1, 0, "", "old", "printed", "", 14},
    {"routers/r2/voucher_usage/u8", "r2", "aye@shop.test", kDay, qint64(500), -1, 0, "", "b1", "printed", "ether4", 15},
    {"routers/r2/voucher_usage/u9", nullptr, "dan@shop.test", kDay, qint64(700), -1, 0, "", "", "virtual", "", 16},
    {"routers/r3/voucher_usage/u10", "r3", "bo@shop.test", kWeek, qint64(3000), -1, 0, "", "b6", "printed", "", 17},
    {"routers/r3/voucher_usage/u11", "r3", "", kDay, QVariant(QStringLiteral("cheap")), -1, 0, "", "b6"},
};

// `others`: fields no record reads, that many before the record's own in
// the stored order and as many after, some as long as the record's names.
void write(WriteBatch& batch, const QDateTime& at, int others = 0) {
    // Shared by the tests so that every store gets the same rows; the caller commits the batch.
    // The router documents are not part of it and are added by the caller.
    for (const Doc& d : kDocs) {
        QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("S")},
                      {QStringLiteral("plan_name"), QString::fromLatin1(d.plan)},
                      {QStringLiteral("unit_price"), d.price},
                      {QStringLiteral("batch_id"), QString::fromLatin1(d.batch)},
                      {QStringLiteral("type"), QString::fromLatin1(d.type)}};
        for (int i = 0; i < others; ++i) {
            // QVariantMap sorts by key, so "a000" comes before "batch_id" and "zz_000000" after
            // "username". The first is as long as "type" and the second as long as "plan_name", so
            // a field name's length cannot tell them apart.
            m.insert(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), i);
            m.insert(QStringLiteral("zz_%1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("other"));
        }
        // A null router leaves the field out altogether, which is not the same row as one with an
        // empty router_id.
        if (d.router) m.insert(QStringLiteral("router_id"), QString::fromLatin1(d.router));
        if (*d.seller) m.insert(QStringLiteral("creator_email"), QString::fromLatin1(d.seller));
        const QDateTime when = at.addSecs(qint64(d.minute) * 60);
        // Sales are dated by created_at and uses by used_at, and only a sale gets a count.
        if (d.count >= 0) {
            m.insert(QStringLiteral("count"), d.count);
            m.insert(QStringLiteral("created_at"), when);
            // A zero discount and an empty reseller are left out of the document, so the readers
            // also meet sales without these fields.
            if (d.discount) m.insert(QStringLiteral("discount_amount"), d.discount);
            if (*d.reseller) m.insert(QStringLiteral("reseller_name"), QString::fromLatin1(d.reseller));
        } else {
            m.insert(QStringLiteral("used_at"), when);
            m.insert(QStringLiteral("username"), QString::fromLatin1(d.path).section(QLatin1Char('/'), -1));
            if (*d.port) m.insert(QStringLiteral("port"), QString::fromLatin1(d.port));
        }
        batch.set(QString::fromLatin1(d.path), m);
    }
}

// The kept records a filter lets through, as the reports picked them; false
// when one of them does not read.
template <typename Record>
bool pick(const KeptRecords<Record>& kept, const Filter& filter, QList<Record>& out) {
    for (qsizetype i = 0; i < kept.size(); ++i) {
        // The router is tested before readability: an unreadable row spoils only the filters that
        // let it through. The lists run in parallel, and an unread row still holds its index in
        // all of them.
        if (filter && kept.routerIds[i] != *filter) continue;
        // Leaves out partly filled, so a caller must not use the list after false.
        if (kept.unread.contains(i)) return false;
        out.append(kept.records[i]);
    }
    return true;
}

// Keeps the order of the batches, so comparing two results also compares how they are sorted.
QStringList idsOf(const QList<SalesBatch>& batches) {
    QStringList out;
    for (const auto& b : batches) out << b.batchId;
    return out;
}

QStringList namesOf(const QList<VoucherUsageRecord>& usages) {
    QStringList out;
    // Gives texts such as "u1@r1/ether2"; a use without a router or port leaves that part empty.
    for (const auto& u : usages) out << u.username + QLatin1Char('@') + u.routerId + QLatin1Char('/') + u.port;
    return out;
}

// One text per seller, in the order given, so a differing rank fails as well as a differing
// figure.
QStringList statsOf(const QList<UserSalesStat>& stats) {
    QStringList out;
    for (const auto& s : stats)
        out << QStringLiteral("%1 %2 %3 %4").arg(s.email).arg(s.revenue).arg(s.sold).arg(s.created);
    return out;
}

QStringList plansOf(const QList<PlanSummary>& plans) {
    QStringList out;
    // One line per plan: name and price, then printed/virtual pairs for created, used and carried,
    // then each point of sale as id=count:amount. A mismatch then shows the differing figure in
    // the test output.
    for (const auto& p : plans) {
        QString line = QStringLiteral("%1 %2 %3/%4 %5/%6 %7/%8 |")
                           .arg(p.planName)
                           .arg(p.unitPrice)
                           .arg(p.printedCreated)
                           .arg(p.virtualCreated)
                           .arg(p.printedUsed)
                           .arg(p.virtualUsed)
                           .arg(p.printedCarried)
                           .arg(p.virtualCarried);
        for (const auto& pt : p.pointSales(true)) line += QStringLiteral(" %1=%2:%3").arg(pt.id()).arg(pt.count).arg(pt.amount);
        out << line;
    }
    return out;
}

// The counters give every figure the record lists give, for every filter,
// whichever store and order the rows come in; a filter that lets the
// unreadable row through fails alike.
TEST(ReportCounts, FiguresEqualTheRecordListsFiguresForEveryFilter) {
    FakeClock clock(QDateTime(QDate(2026, 3, 20), QTime(12, 0)));
    InMemoryDocumentStore memory(clock);
    // Wraps the in-memory store, so the one commit to memory below serves both of them.
    test::ReversingStore reversed(memory);
    cloudtest::EmbeddedBackend embedded;
    cloudtest::PartedEmbeddedBackend parted;
    // Well inside March: the rows lie between 08:01 and 08:17 UTC on the 7th, so the local time
    // zone of the machine cannot push them out of the period, whose bounds are local.
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 0), Qt::UTC);
    WriteBatch batch;
    for (const char* r : {"r1", "r2", "r3"})
        batch.set(QStringLiteral("routers/") + QLatin1String(r), {{QStringLiteral("shop_id"), QStringLiteral("S")}});
    write(batch, at);
    test::run(memory.commit(batch));
    embedded.cloud->embeddedDocuments().commitTrusted(batch);
    parted.cloud->embeddedDocuments().commitTrusted(batch);
    const auto month =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0)));

    const std::pair<const char*, DocumentStore*> stores[] = {
        {"the embedded store's stored rows", &embedded.docs()},
        {"the embedded store's stored rows read in parts", &parted.docs()},
        {"the in-memory store's documents", &memory},
        {"documents handed over in reverse", &reversed},
    };
    // No filter lets every row through, the empty text only rows without a router, and "gone" none
    // at all, which checks the figures of empty lists.
    const std::vector<Filter> filters = {std::nullopt, QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"),
                                         QString(), QStringLiteral("gone")};
    for (const auto& [what, store] : stores) {
        SCOPED_TRACE(what);
        // The same store is read twice, once into record lists as the reference and once into
        // counters.
        const ReportRows records = test::run(readReportRows(*store, QStringLiteral("S"), month));
        const ReportRows counted = test::run(readReportCounts(*store, QStringLiteral("S"), month));
        ASSERT_TRUE(records.keptSales && records.keptUsages);
        ASSERT_TRUE(counted.counted);
        const ReportCounts& c = *counted.counted;
        // Rows that do not read are counted in these sizes too: b7 is among the 8 sales and u11
        // among the 11 uses.
        ASSERT_EQ(c.salesSize(), 8);
        ASSERT_EQ(c.usesSize(), 11);
        for (const Filter& filter : filters) {
            SCOPED_TRACE(filter ? ("filter " + filter->toStdString()) : std::string("no filter"));
            QList<SalesBatch> batches;
            QList<VoucherUsageRecord> usages;
            // False for no filter and for r3, as b7 and u11 have a text for a price. The lists may
            // then be incomplete, so only the failure is compared.
            const bool readable = pick(*records.keptSales, filter, batches) && pick(*records.keptUsages, filter, usages);
            if (!readable) {
                EXPECT_THROW(c.checkReadable(filter), AppException);
                continue;
            }
            EXPECT_NO_THROW(c.checkReadable(filter));
            // The counters keep whole numbers while the lists' figure is compared as a double;
            // sums this small are exact in both.
            EXPECT_EQ(double(c.usageTotal(filter)), ReportFigures::netSales(usages));
            EXPECT_EQ(c.discount(filter), ReportFigures::totalResellerDiscount(batches));
            EXPECT_EQ(c.created(filter), ReportFigures::totalCreated(batches));
            EXPECT_EQ(c.sold(filter), ReportFigures::totalSold(usages));
            EXPECT_EQ(c.resellerDiscounts(filter), ReportFigures::resellerDiscounts(batches));
            // discounted() may hand over fewer batches than the filter lets through, but none that
            // discountedBatches would have kept may be missing.
            EXPECT_EQ(idsOf(ReportFigures::discountedBatches(c.discounted(filter))),
                      idsOf(ReportFigures::discountedBatches(batches)));
            const auto stats = ReportFigures::userStats(batches, usages);
            EXPECT_EQ(statsOf(c.userStats(filter)), statsOf(stats));
            EXPECT_EQ(idsOf(c.batches(filter)), idsOf(batches));
            EXPECT_EQ(namesOf(c.usages(filter)), namesOf(usages));
            for (const auto& s : stats) {
                SCOPED_TRACE(s.email.toStdString());
                // The counters hand over only this seller's uses, the reference all of them;
                // userDetails must come to the same plans from either.
                EXPECT_EQ(plansOf(ReportFigures::userDetails(s.email, c.batches(filter), c.usagesOf(s.email, filter))),
                          plansOf(ReportFigures::userDetails(s.email, batches, usages)));
            }
        }
        // The figures this table is there for, with every router.
        const Filter all;
        // Fixed numbers from here on, because the comparisons above would also pass if both ways
        // were wrong alike.
        EXPECT_THROW(c.checkReadable(all), AppException);
        // 500 + 500 + 3000 + 500 - 500 = 4000: the rental's use u4 does count in the money, and
        // the refund u5 takes 500 away.
        EXPECT_EQ(c.usageTotal(QStringLiteral("r1")), 4000) << "the refund takes its price off";
        // Five uses less u4 of batch rent_1; the refund u5 is still one of the four.
        EXPECT_EQ(c.sold(QStringLiteral("r1")), 4) << "the rental's use is not sold";
        // 10 of b1 and 4 of b2, without the single one of rent_1.
        EXPECT_EQ(c.created(QStringLiteral("r1")), 14) << "nor its batch created";
        // Only u9 has no router_id, and its price is 700.
        EXPECT_EQ(c.usageTotal(QString()), 700) << "a use without a router passes the empty router only";
    }
}

// Rows given as records count as the rows read from the store do.
TEST(ReportCounts, RecordsGivenInOrderCountAsReadRows) {
    cloudtest::EmbeddedBackend embedded;
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 0), Qt::UTC);
    WriteBatch batch;
    for (const char* r : {"r1", "r2", "r3"})
        batch.set(QStringLiteral("routers/") + QLatin1String(r), {{QStringLiteral("shop_id"), QStringLiteral("S")}});
    write(batch, at);
    embedded.cloud->embeddedDocuments().commitTrusted(batch);
    const auto month =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0)));
    // These records are the input for the counters filled by hand, and the counters read from the
    // same store are what they must match.
    const ReportRows records = test::run(readReportRows(embedded.docs(), QStringLiteral("S"), month));
    const ReportRows counted = test::run(readReportCounts(embedded.docs(), QStringLiteral("S"), month));
    ASSERT_TRUE(records.keptSales && records.keptUsages && counted.counted);
    ReportCounts given;
    const auto& sales = *records.keptSales;
    // Goes by index because the record, its router and its unread entry are tied together only by
    // position.
    for (qsizetype i = 0; i < sales.size(); ++i) {
        // An unread row has no usable record, so its unread entry is passed on instead. It must
        // not be skipped, or the counters would not know that its router cannot be reported.
        if (sales.unread.contains(i))
            given.addUnreadSale(sales.unread.value(i), sales.routerIds[i]);
        else
            given.addSale(sales.records[i], sales.routerIds[i]);
    }
    const auto& uses = *records.keptUsages;
    for (qsizetype i = 0; i < uses.size(); ++i) {
        if (uses.unread.contains(i))
            given.addUnreadUse(uses.unread.value(i), uses.routerIds[i]);
        else
            given.addUse(uses.records[i], uses.routerIds[i]);
    }
    // Called once after the last row and before any figure is asked for.
    given.finish();
    const ReportCounts& read = *counted.counted;
    // Both routers have only readable rows; r3 would have no figures to compare.
    for (const Filter& filter : {Filter(QStringLiteral("r1")), Filter(QStringLiteral("r2"))}) {
        EXPECT_EQ(given.usageTotal(filter), read.usageTotal(filter));
        EXPECT_EQ(given.resellerDiscounts(filter), read.resellerDiscounts(filter));
        EXPECT_EQ(statsOf(given.userStats(filter)), statsOf(read.userStats(filter)));
        EXPECT_EQ(namesOf(given.usages(filter)), namesOf(read.usages(filter)));
    }
}

// Rows with many fields no record reads, on either side of the record's own,
// give the same figures and records as rows of the record's fields alone.
TEST(ReportCounts, RowsWithManyOtherFieldsGiveTheirRecords) {
    cloudtest::EmbeddedBackend plain;
    cloudtest::EmbeddedBackend crowded;
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 0), Qt::UTC);
    // Each backend gets its own batch of the same table. With 40, every row carries 80 extra
    // fields, 40 on each side of its own.
    for (const auto& [backend, others] : {std::pair{&plain, 0}, std::pair{&crowded, 40}}) {
        WriteBatch batch;
        for (const char* r : {"r1", "r2", "r3"})
            batch.set(QStringLiteral("routers/") + QLatin1String(r), {{QStringLiteral("shop_id"), QStringLiteral("S")}});
        write(batch, at, others);
        backend->cloud->embeddedDocuments().commitTrusted(batch);
    }
    const auto month =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0)));
    // The reference here is the counters of the plain rows, not the record lists, so a difference
    // can only come from the extra fields.
    const ReportRows want = test::run(readReportCounts(plain.docs(), QStringLiteral("S"), month));
    const ReportRows got = test::run(readReportCounts(crowded.docs(), QStringLiteral("S"), month));
    ASSERT_TRUE(want.counted && got.counted);
    const ReportCounts& w = *want.counted;
    const ReportCounts& g = *got.counted;
    // Stops the test early if rows were lost or gained, since the figures below would then differ
    // for that reason alone.
    ASSERT_EQ(g.salesSize(), w.salesSize());
    ASSERT_EQ(g.usesSize(), w.usesSize());
    for (const Filter& filter : {Filter(QStringLiteral("r1")), Filter(QStringLiteral("r2"))}) {
        SCOPED_TRACE(filter->toStdString());
        EXPECT_EQ(g.usageTotal(filter), w.usageTotal(filter));
        EXPECT_EQ(g.created(filter), w.created(filter));
        EXPECT_EQ(g.discount(filter), w.discount(filter));
        EXPECT_EQ(g.resellerDiscounts(filter), w.resellerDiscounts(filter));
        EXPECT_EQ(statsOf(g.userStats(filter)), statsOf(w.userStats(filter)));
        EXPECT_EQ(idsOf(g.batches(filter)), idsOf(w.batches(filter)));
        EXPECT_EQ(namesOf(g.usages(filter)), namesOf(w.usages(filter)));
        // Takes the sellers from the plain rows, so one missing from the crowded side is still
        // asked for.
        for (const auto& s : w.userStats(filter)) {
            SCOPED_TRACE(s.email.toStdString());
            EXPECT_EQ(plansOf(ReportFigures::userDetails(s.email, g.batches(filter), g.usagesOf(s.email, filter))),
                      plansOf(ReportFigures::userDetails(s.email, w.batches(filter), w.usagesOf(s.email, filter))));
        }
    }
}

// Stored rows come collection by collection, each in the order of its bytes;
// the counters still keep them in path order (the order of the paths'
// texts): rows of a collection below another's rows, of a neighbouring
// router, and ids whose UTF-8 and UTF-16 orders differ. Sellers whose texts
// are read afresh each row still count apart.
TEST(ReportCounts, StoredRowsOfEveryCollectionAreKeptInPathOrder) {
    cloudtest::EmbeddedBackend one;
    cloudtest::PartedEmbeddedBackend parted;
    // The cast gives both entries one pointer type, without which the braced list has no type to
    // loop over.
    for (cloudtest::EmbeddedBackend* backend : {&one, static_cast<cloudtest::EmbeddedBackend*>(&parted)}) {
    SCOPED_TRACE(backend == &one ? "one pass" : "read in parts");
    cloudtest::EmbeddedBackend& embedded = *backend;
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 0), Qt::UTC);
    // In path order "r1-x" comes before "r1/" because the hyphen sorts below the slash, and
    // b2/sales/b1 falls between b2 and b5 although it lies in a deeper collection. U+1F600 starts
    // with the UTF-16 unit D83D and so precedes U+FF10, while in UTF-8 its first byte F0 follows
    // EF.
    const QStringList paths = {
        QStringLiteral("routers/r1/sales/b5"),
        QStringLiteral("routers/r1/sales/b2"),
        QStringLiteral("routers/r1/sales/b2/sales/b1"),
        QStringLiteral("routers/r1-x/sales/b9"),
        QStringLiteral("routers/r2/sales/") + QString::fromUtf8("\xEF\xBC\x90"),     // U+FF10
        QStringLiteral("routers/r2/sales/") + QString::fromUtf8("\xF0\x9F\x98\x80"), // U+1F600
        QStringLiteral("routers/r2/sales/") + QString::fromUtf8("\xC3\xA9"),         // U+00E9
        QStringLiteral("routers/r2/sales/z"),
    };
    // Two of them stored with an escape: a fresh text of the same length each row.
    const char* const sellers[] = {"aye@shop.test", "b\"1@shop.test", "b\"2@shop.test"};
    WriteBatch batch;
    for (const char* r : {"r1", "r1-x", "r2"})
        batch.set(QStringLiteral("routers/") + QLatin1String(r), {{QStringLiteral("shop_id"), QStringLiteral("S")}});
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString id = paths[i].section(QLatin1Char('/'), -1);
        batch.set(paths[i], {{QStringLiteral("shop_id"), QStringLiteral("S")},
                             {QStringLiteral("router_id"), paths[i].section(QLatin1Char('/'), 1, 1)},
                             {QStringLiteral("creator_email"), QString::fromLatin1(sellers[i % 3])},
                             {QStringLiteral("batch_id"), id},
                             {QStringLiteral("count"), qint64(10)},
                             {QStringLiteral("discount_amount"), qint64(100)},
                             {QStringLiteral("reseller_name"), QStringLiteral("R%1").arg(i % 3)},
                             {QStringLiteral("created_at"), at}});
    }
    embedded.cloud->embeddedDocuments().commitTrusted(batch);
    const auto month =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0)));
    const ReportRows records = test::run(readReportRows(embedded.docs(), QStringLiteral("S"), month));
    const ReportRows counted = test::run(readReportCounts(embedded.docs(), QStringLiteral("S"), month));
    ASSERT_TRUE(records.keptSales && counted.counted);
    QStringList sorted = paths;
    // QString compares UTF-16 units, which gives b9, b2, b1, b5, z, U+00E9, U+1F600, U+FF10.
    sorted.sort();
    QStringList want;
    for (const QString& p : sorted) want << p.section(QLatin1Char('/'), -1);
    const ReportCounts& c = *counted.counted;
    const Filter all;
    // No filter can be used here, as every row reads.
    EXPECT_EQ(idsOf(c.batches(all)), want);
    EXPECT_EQ(idsOf(records.keptSales->records), want);
    // The first-met orders of equal totals follow the rows' order too.
    EXPECT_EQ(statsOf(c.userStats(all)), statsOf(ReportFigures::userStats(records.keptSales->records, {})));
    EXPECT_EQ(c.resellerDiscounts(all), ReportFigures::resellerDiscounts(records.keptSales->records));
    }
}

} // namespace
} // namespace qm::report_counts_test
