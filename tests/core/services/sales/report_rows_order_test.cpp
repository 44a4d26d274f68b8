#include "core/services/sales/sales_reads.h"
#include "tests/core/services/sales/reversing_store.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/platform/cloud/cloud_test_support.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qm::report_rows_order_test {
namespace {

using namespace qm::cloud;
using qm::test::ReversingStore;

// Thousands of sales (the lists grow many times), over two routers, one of them
// unreadable (a text where a number goes): whatever order the store hands
// them over in, the records come in path order with their routers, and the
// unreadable one keeps its place and its map.
TEST(ReportRowsOrder, RecordsInPathOrderWithTheirRoutersAndTheUnreadRowInPlace) {
    FakeClock clock(QDateTime(QDate(2026, 3, 20), QTime(12, 0)));
    InMemoryDocumentStore inner(clock);
    constexpr int kSales = 5000;
    constexpr int kUnread = 4321;
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 30), Qt::UTC);
    WriteBatch batch;
    for (int i = 0; i < kSales; ++i) {
        const QString router = i % 2 ? QStringLiteral("r2") : QStringLiteral("r1");
        const QString id = QStringLiteral("s%1").arg(i, 5, 10, QLatin1Char('0'));
        batch.set(QStringLiteral("routers/") + router + QStringLiteral("/sales/") + id,
                  {{QStringLiteral("shop_id"), QStringLiteral("S")},
                   {QStringLiteral("router_id"), router},
                   {QStringLiteral("batch_id"), id},
                   {QStringLiteral("count"), i == kUnread ? QVariant(QStringLiteral("ten")) : QVariant(qint64(i))},
                   {QStringLiteral("created_at"), at}});
    }
    test::run(inner.commit(batch));
    // The embedded store hands its rows over one at a time, read in place.
    cloudtest::EmbeddedBackend embedded;
    for (const char* router : {"r1", "r2"})
        batch.set(QStringLiteral("routers/") + QLatin1String(router),
                  {{QStringLiteral("shop_id"), QStringLiteral("S")}});
    embedded.cloud->embeddedDocuments().commitTrusted(batch);
    const auto month =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0)));

    ReversingStore reversing(inner);
    const std::pair<const char*, DocumentStore*> stores[] = {
        {"handed over in path order", &inner},
        {"handed over in reverse", &reversing},
        {"read row by row from the embedded store", &embedded.docs()},
    };
    for (const auto& [what, storePtr] : stores) {
        SCOPED_TRACE(what);
        DocumentStore& store = *storePtr;
        const ReportRows rows = test::run(readReportRows(store, QStringLiteral("S"), month));
        ASSERT_TRUE(rows.keptSales.has_value());
        const auto& kept = *rows.keptSales;
        ASSERT_EQ(kept.size(), kSales);
        ASSERT_EQ(kept.routerIds.size(), kSales);
        // Path order: every r1 sale (even numbers), then every r2 sale.
        for (qsizetype at = 0; at < kept.size(); ++at) {
            const int i = at < kSales / 2 ? int(2 * at) : int(2 * (at - kSales / 2) + 1);
            ASSERT_EQ(kept.routerIds[at], i % 2 ? QStringLiteral("r2") : QStringLiteral("r1")) << at;
            if (i == kUnread) {
                ASSERT_EQ(kept.unread.size(), 1);
                ASSERT_TRUE(kept.unread.contains(at));
                EXPECT_EQ(kept.unread.value(at).value(QStringLiteral("batch_id")).toString(), QStringLiteral("s04321"));
                EXPECT_TRUE(kept.records[at].batchId.isEmpty()) << "an unread row's record is default";
                continue;
            }
            ASSERT_EQ(kept.records[at].batchId, QStringLiteral("s%1").arg(i, 5, 10, QLatin1Char('0'))) << at;
            ASSERT_EQ(kept.records[at].count, i);
        }
    }
}

// The lists are sized from what the store's index finds, which is every
// record of the shop whatever its time: a month among years of records is
// kept at its own size, not at the size of the years.
TEST(ReportRowsOrder, AMonthAmongYearsOfRecordsIsKeptAtItsOwnSize) {
    cloudtest::EmbeddedBackend embedded;
    constexpr int kOld = 3000;
    constexpr int kInMonth = 40;
    WriteBatch batch;
    batch.set(QStringLiteral("routers/r1"), {{QStringLiteral("shop_id"), QStringLiteral("S")}});
    for (int i = 0; i < kOld + kInMonth; ++i) {
        const QDateTime at = i < kOld ? QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC).addSecs(qint64(i) * 3600)
                                      : QDateTime(QDate(2026, 3, 7), QTime(8, 0), Qt::UTC).addSecs(i);
        const QString id = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        const QVariantMap common{{QStringLiteral("shop_id"), QStringLiteral("S")},
                                 {QStringLiteral("router_id"), QStringLiteral("r1")},
                                 {QStringLiteral("batch_id"), id}};
        QVariantMap sale = common;
        sale.insert(QStringLiteral("count"), qint64(1));
        sale.insert(QStringLiteral("created_at"), at);
        batch.set(QStringLiteral("routers/r1/sales/s") + id, sale);
        QVariantMap use = common;
        use.insert(QStringLiteral("username"), QStringLiteral("V") + id);
        use.insert(QStringLiteral("used_at"), at);
        batch.set(QStringLiteral("routers/r1/voucher_usage/u") + id, use);
    }
    embedded.cloud->embeddedDocuments().commitTrusted(batch);
    const auto month =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0)));
    const ReportRows rows = test::run(readReportRows(embedded.docs(), QStringLiteral("S"), month));
    ASSERT_TRUE(rows.keptSales && rows.keptUsages);
    ASSERT_EQ(rows.keptSales->size(), kInMonth);
    ASSERT_EQ(rows.keptUsages->size(), kInMonth);
    EXPECT_EQ(rows.keptSales->records.front().batchId, QStringLiteral("%1").arg(kOld, 5, 10, QLatin1Char('0')));
    EXPECT_EQ(rows.keptUsages->records.back().username,
              QStringLiteral("V%1").arg(kOld + kInMonth - 1, 5, 10, QLatin1Char('0')));
    // Well under the years' count: what was reserved for them is given back.
    EXPECT_LT(rows.keptSales->records.capacity(), kOld / 10);
    EXPECT_LT(rows.keptUsages->records.capacity(), kOld / 10);
    EXPECT_LT(rows.keptUsages->routerIds.capacity(), kOld / 10);
}

// The shop's records read alike from a router's collection holding only its
// own records, from one holding another shop's record too and from one with
// documents below its records: records at the period's first and last
// millisecond are in, those a millisecond outside are out, and a refund and a
// record missing its price and seller read as in the in-memory store.
TEST(ReportRowsOrder, EveryKindOfRouterCollectionReadsAsTheInMemoryStore) {
    FakeClock clock(QDateTime(QDate(2026, 3, 20), QTime(12, 0)));
    InMemoryDocumentStore memory(clock);
    cloudtest::EmbeddedBackend embedded;
    const auto month =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0)));
    WriteBatch batch;
    for (const char* r : {"r1", "r2", "r3"})
        batch.set(QStringLiteral("routers/") + QLatin1String(r), {{QStringLiteral("shop_id"), QStringLiteral("S")}});
    struct Use {
        const char* path;
        const char* shop;
        QDateTime at;
        QVariant price; // invalid: none
        const char* seller;
    };
    const QDateTime first = month.start.toUTC(), last = month.end.toUTC();
    const std::vector<Use> uses = {
        {"routers/r1/voucher_usage/a", "S", first, qint64(500), "aye@shop.test"},
        {"routers/r1/voucher_usage/b", "S", last, qint64(-500), "aye@shop.test"},
        {"routers/r1/voucher_usage/c", "S", first.addMSecs(-1), qint64(500), "aye@shop.test"},
        {"routers/r1/voucher_usage/d", "S", last.addMSecs(1), qint64(500), "aye@shop.test"},
        {"routers/r2/voucher_usage/e", "S", first.addDays(3), QVariant(), ""},
        {"routers/r2/voucher_usage/f", "T", first.addDays(3), qint64(500), "bo@shop.test"},
        {"routers/r3/voucher_usage/g", "S", first.addDays(4), qint64(1000), "bo@shop.test"},
        {"routers/r3/voucher_usage/g/notes/h", "S", first.addDays(4), qint64(1000), "bo@shop.test"},
    };
    for (const Use& u : uses) {
        const QString path = QString::fromLatin1(u.path);
        QVariantMap data{{QStringLiteral("shop_id"), QString::fromLatin1(u.shop)},
                         {QStringLiteral("router_id"), path.section(QLatin1Char('/'), 1, 1)},
                         {QStringLiteral("username"), path.section(QLatin1Char('/'), -1)},
                         {QStringLiteral("used_at"), u.at}};
        if (u.price.isValid()) data.insert(QStringLiteral("unit_price"), u.price);
        if (*u.seller) data.insert(QStringLiteral("creator_email"), QString::fromLatin1(u.seller));
        batch.set(path, data);
    }
    test::run(memory.commit(batch));
    embedded.cloud->embeddedDocuments().commitTrusted(batch);
    const ReportRows want = test::run(readReportRows(memory, QStringLiteral("S"), month));
    const ReportRows got = test::run(readReportRows(embedded.docs(), QStringLiteral("S"), month));
    ASSERT_TRUE(want.keptUsages && got.keptUsages);
    const auto& w = *want.keptUsages;
    const auto& g = *got.keptUsages;
    QStringList names;
    for (const auto& u : w.records) names << u.username;
    EXPECT_EQ(names, (QStringList{"a", "b", "e", "g"}));
    ASSERT_EQ(g.size(), w.size());
    for (qsizetype i = 0; i < w.size(); ++i) {
        SCOPED_TRACE(w.records[i].username.toStdString());
        EXPECT_EQ(g.records[i].username, w.records[i].username);
        EXPECT_EQ(g.records[i].unitPrice, w.records[i].unitPrice);
        EXPECT_EQ(g.records[i].creatorEmail, w.records[i].creatorEmail);
        EXPECT_EQ(g.records[i].usedAt, w.records[i].usedAt);
        EXPECT_EQ(g.routerIds[i], w.routerIds[i]);
    }
    EXPECT_EQ(g.records[1].unitPrice, -500);
    EXPECT_EQ(g.records[2].unitPrice, 0);
    EXPECT_TRUE(g.records[2].creatorEmail.isEmpty());
}

} // namespace
} // namespace qm::report_rows_order_test
