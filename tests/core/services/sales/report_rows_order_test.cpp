#include "core/services/sales/sales_reads.h"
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

// A store in front of another that hands a query's documents over in the
// reverse of their path order.
class ReversingStore final : public DocumentStore {
public:
    explicit ReversingStore(DocumentStore& inner) : inner_(inner) {}

    QCoro::Task<DocumentSnapshot> get(QString path, Source source = Source::Default) override {
        return inner_.get(path, source);
    }
    QCoro::Task<QuerySnapshot> query(Query q, Source source = Source::Default) override {
        QuerySnapshot snap = co_await inner_.query(q, source);
        std::reverse(snap.docs.begin(), snap.docs.end());
        co_return snap;
    }
    QCoro::Task<> set(QString path, QVariantMap data, bool merge = false) override {
        return inner_.set(path, data, merge);
    }
    QCoro::Task<> update(QString path, QVariantMap fields) override { return inner_.update(path, fields); }
    QCoro::Task<> remove(QString path) override { return inner_.remove(path); }
    QCoro::Task<> commit(WriteBatch batch) override { return inner_.commit(batch); }
    QCoro::Task<> runTransaction(TransactionBody body, int maxAttempts = kDefaultTransactionAttempts) override {
        return inner_.runTransaction(body, maxAttempts);
    }
    std::unique_ptr<ListenerRegistration> listen(QString path, DocumentListener onSnapshot,
                                                 ListenErrorHandler onError = {}) override {
        return inner_.listen(path, onSnapshot, onError);
    }
    std::unique_ptr<ListenerRegistration> listenQuery(Query q, QueryListener onSnapshot,
                                                      ListenErrorHandler onError = {}) override {
        return inner_.listenQuery(q, onSnapshot, onError);
    }
    QCoro::Task<> waitForPendingWrites() override { return inner_.waitForPendingWrites(); }
    bool hasPendingWrites() const override { return inner_.hasPendingWrites(); }

private:
    DocumentStore& inner_;
};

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

} // namespace
} // namespace qm::report_rows_order_test
