// PPPoE payments kept on this computer: the row, its cloud document and id,
// the push that gives up after 8 s, the catch-up, the listed period's bounds,
// the totals over a whole period and the sales view model over the store.
#include "features/pppoe/service/pppoe_sale_service.h"
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"
#include "tests/support/cloud/faulty_store.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/private_modes.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::pppoe_sale_service_test {
namespace {

using namespace std::chrono_literals;

class PppoeSaleServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<PppoeSaleService> make(QString path = QString()) {
        if (path.isEmpty()) path = dir.filePath(QStringLiteral("pppoe_sales.db"));
        return std::make_unique<PppoeSaleService>([this]() -> cloud::DocumentStore& { return faulty; }, clock, path);
    }
    PppoeSale sale(const QString& who, const QDateTime& at, qint64 amount = 15000,
                   SaleAction action = SaleAction::renewed, const QString& plan = QStringLiteral("Home")) {
        PppoeSale s;
        s.routerId = QStringLiteral("r1");
        s.subscriber = who;
        s.planName = plan;
        s.unitPrice = amount;
        s.amount = amount;
        s.action = action;
        s.createdAt = at;
        s.operatorEmail = QStringLiteral("seller@shop.test");
        return s;
    }
    std::optional<QVariantMap> doc(const QString& id) {
        return cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1/pppoe_sales/") + id);
    }
    // Lets the unawaited pushes run.
    void settle() {
        for (int i = 0; i < 5; ++i) test::drainEvents();
    }

    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 3, 31), QTime(10, 0))};
    cloud::InMemoryCloud cloud{clock};
    cloud::FaultyStore faulty{cloud.memoryDocuments()};
};

TEST_F(PppoeSaleServiceTest, ARecordedPaymentIsStoredThenPushedUnderItsId) {
    auto store = make();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    const PppoeSale kept = test::run(store->record(sale(QStringLiteral("a/b"), at)));
    EXPECT_FALSE(kept.synced);
    EXPECT_EQ(kept.docId(), "1700000000123-a%2Fb");
    settle();
    const auto written = doc(QStringLiteral("1700000000123-a%2Fb"));
    ASSERT_TRUE(written.has_value()) << "\"a/b\" blocks nothing";
    EXPECT_EQ(written->value("subscriber"), "a/b");
    EXPECT_EQ(written->value("action"), "renew");
    EXPECT_EQ(written->value("amount").toLongLong(), 15000);
    EXPECT_EQ(written->value("operator_email"), "seller@shop.test");
    EXPECT_EQ(written->value("created_at"), at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    EXPECT_FALSE(written->contains("synced"));
    EXPECT_EQ(test::run(store->pendingCount(QStringLiteral("r1"))), 0);
    const QList<PppoeSale> listed = test::run(store->list(QStringLiteral("r1"), std::nullopt, std::nullopt));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed.first().synced);
    EXPECT_EQ(listed.first().createdAt, at);
    EXPECT_EQ(test::openEntriesUnder(dir.path()), QStringList());

    // Without a router: stored, never pushed, counted under "".
    PppoeSale loose = sale(QStringLiteral("x"), at.addSecs(5));
    loose.routerId.clear();
    test::run(store->record(loose));
    settle();
    EXPECT_EQ(test::run(store->pendingCount(QString())), 1);
    EXPECT_EQ(test::run(store->syncPending(QString())), 0);
}

TEST_F(PppoeSaleServiceTest, AnUnansweredPushGivesUpAfterEightSecondsAndTheCatchUpSendsIt) {
    auto store = make();
    cloud.memoryDocuments().setUnresponsive(true);
    const QDateTime at(QDate(2026, 3, 31), QTime(10, 0));
    test::run(store->record(sale(QStringLiteral("flat7b"), at, 15000, SaleAction::created)));
    test::run(store->record(sale(QStringLiteral("a/b"), at.addSecs(1))));
    settle();
    clock.advance(7'900ms);
    settle();
    EXPECT_EQ(test::run(store->pendingCount(QStringLiteral("r1"))), 2);
    clock.advance(200ms);
    settle();
    EXPECT_EQ(test::run(store->pendingCount(QStringLiteral("r1"))), 2) << "given up, still unsynced";

    // The catch-up stops at the first failure.
    cloud.memoryDocuments().setUnresponsive(false);
    settle();
    faulty.failTransactions = 1;
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 0);
    EXPECT_EQ(test::run(store->pendingCount(QStringLiteral("r1"))), 2);
    // Reachable again: both go, "a/b" included.
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 2);
    EXPECT_EQ(test::run(store->pendingCount(QStringLiteral("r1"))), 0);
    EXPECT_TRUE(doc(QString::number(at.addSecs(1).toMSecsSinceEpoch()) + QStringLiteral("-a%2Fb")).has_value());
}

TEST_F(PppoeSaleServiceTest, AListedDayEndsBeforeTheNextMidnight) {
    auto store = make();
    cloud.memoryDocuments().setOffline(true);
    const QDate last(2026, 3, 31);
    struct Case {
        QDateTime at;
        bool listed;
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 3, 1), QTime(0, 0)), true},
        {QDateTime(QDate(2026, 2, 28), QTime(23, 59, 59, 999)), false},
        {QDateTime(last, QTime(23, 59, 59)), true},
        {QDateTime(last, QTime(23, 59, 59, 600)), true},
        {QDateTime(last.addDays(1), QTime(0, 0)), false},
    };
    for (const Case& c : cases) test::run(store->record(sale(c.at.toString(Qt::ISODateWithMs), c.at)));
    const QList<PppoeSale> march = test::run(store->list(QStringLiteral("r1"), QDate(2026, 3, 1), last));
    QStringList names;
    for (const PppoeSale& s : march) names << s.subscriber;
    for (const Case& c : cases)
        EXPECT_EQ(names.contains(c.at.toString(Qt::ISODateWithMs)), c.listed)
            << c.at.toString(Qt::ISODateWithMs).toStdString();
    const QList<PppoeSaleGroup> totals = test::run(store->totals(QStringLiteral("r1"), QDate(2026, 3, 1), last));
    ASSERT_EQ(totals.size(), 1);
    EXPECT_EQ(totals.first().count, 3) << "the totals take the same bounds";
    EXPECT_TRUE(test::run(store->list(QStringLiteral("r2"), std::nullopt, std::nullopt)).isEmpty());
}

TEST_F(PppoeSaleServiceTest, AYearOfSixHundredPaymentsIsSummedWholeWhileFiveHundredAreListed) {
    auto store = make();
    EXPECT_EQ(test::run(store->pendingCount(QStringLiteral("r1"))), 0) << "made the file";
    const QDateTime start(QDate(2026, 1, 1), QTime(8, 0));
    qint64 sum = 0;
    {
        // Written at once beside the store: a year of payments, none pushed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pppoe_year"));
        db.setDatabaseName(dir.filePath(QStringLiteral("pppoe_sales.db")));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.transaction());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.prepare(QStringLiteral("INSERT INTO pppoe_sales (router_id, subscriber, plan_name, amount, action, "
                                     "created_at) VALUES ('r1', ?, ?, ?, ?, ?)")));
        for (int i = 0; i < 600; ++i) {
            const qint64 amount = 1000 + i;
            sum += amount;
            q.addBindValue(QStringLiteral("u%1").arg(i));
            q.addBindValue(i % 3 == 0 ? QStringLiteral("Gold") : QStringLiteral("Home"));
            q.addBindValue(amount);
            q.addBindValue(i % 10 == 0 ? QStringLiteral("new") : QStringLiteral("renew"));
            q.addBindValue(start.addSecs(qint64(i) * 3600 * 13).toMSecsSinceEpoch());
            ASSERT_TRUE(q.exec());
        }
        q.finish();
        ASSERT_TRUE(db.commit());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pppoe_year"));
    cloud.memoryDocuments().setOffline(true);
    FakeClock vmClock(QDateTime(QDate(2026, 6, 1), QTime(12, 0)));
    PppoeSalesViewModel vm(
        PppoeSalesDeps{store.get(), [] { return QStringLiteral("r1"); }, [] { return QString(); }, &vmClock});
    vm.setYear(QDate(2026, 6, 1));
    ASSERT_TRUE(test::spinUntil([&] { return !vm.loading() && !vm.sales().isEmpty(); }));
    settle();
    EXPECT_EQ(vm.sales().size(), 500);
    EXPECT_EQ(vm.count(), 600);
    EXPECT_EQ(vm.total(), sum);
    EXPECT_EQ(vm.newSubscribers(), 60);
    EXPECT_EQ(vm.availablePlans(), (QStringList{"Gold", "Home"}));
    vm.setPlanFilter(QStringLiteral("Gold"));
    EXPECT_EQ(vm.count(), 200);
    vm.setActionFilter(SaleAction::created);
    EXPECT_EQ(vm.count(), 20) << "every thirtieth is both";
    EXPECT_EQ(vm.pending(), 600) << "offline: nothing reached the cloud";
}

TEST_F(PppoeSaleServiceTest, RowsReadBackAsStoredAndFailuresReachTheCaller) {
    const QString path = dir.filePath(QStringLiteral("pppoe_sales.db"));
    {
        auto store = make(path);
        cloud.memoryDocuments().setOffline(true);
        test::run(store->record(sale(QStringLiteral("seed"), QDateTime(QDate(2026, 3, 1), QTime(9, 0)))));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pppoe_sale_test"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("PRAGMA user_version")) && q.next() && q.value(0).toInt() == 1);
        for (const char* action : {"new", "extend", "renew", "New", "created", ""})
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO pppoe_sales (router_id, subscriber, plan_name, action, "
                                              "created_at, synced) VALUES ('r9', '%1', 'P', '%1', 5, 2)")
                                   .arg(QString::fromLatin1(action))));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pppoe_sale_test"));
    auto store = make(path);
    const QList<PppoeSale> rows = test::run(store->list(QStringLiteral("r9"), std::nullopt, std::nullopt));
    ASSERT_EQ(rows.size(), 6);
    QHash<QString, SaleAction> actions;
    for (const PppoeSale& s : rows) {
        actions.insert(s.subscriber, s.action);
        EXPECT_EQ(s.cycles, 1);
        EXPECT_FALSE(s.synced) << "a synced of 2 is not synced";
        EXPECT_FALSE(s.operatorEmail.has_value());
    }
    EXPECT_EQ(actions.value("new"), SaleAction::created);
    EXPECT_EQ(actions.value("extend"), SaleAction::extended);
    EXPECT_EQ(actions.value("renew"), SaleAction::renewed);
    EXPECT_EQ(actions.value("New"), SaleAction::renewed);
    EXPECT_EQ(actions.value("created"), SaleAction::renewed);
    EXPECT_EQ(actions.value(""), SaleAction::renewed);

    // A database that cannot be opened: the caller hears of it; an empty router is never read.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto broken = make(dir.filePath(QStringLiteral("file/pppoe_sales.db")));
    EXPECT_EQ(test::run(broken->syncPending(QString())), 0);
    EXPECT_THROW(test::run(broken->pendingCount(QStringLiteral("r1"))), AppException);
    EXPECT_THROW(test::run(broken->record(sale(QStringLiteral("x"), QDateTime(QDate(2026, 3, 1), QTime(9, 0))))),
                 AppException);
}

} // namespace
} // namespace qm::pppoe_sale_service_test
