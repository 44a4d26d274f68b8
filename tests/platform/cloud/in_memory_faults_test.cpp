// The fault switches of the in-memory double: offline, held writes, an
// unresponsive server and lost transactions.

#include "tests/platform/cloud/cloud_test_support.h"
#include "tests/support/fake_clock.h"

#include "core/utils/async.h"


namespace qm::cloudtest {
namespace {

class InMemoryFaults : public ::testing::Test {
protected:
    FakeClock clock;
    InMemoryCloud cloud{clock};
    InMemoryDocumentStore& docs = cloud.memoryDocuments();
};

QCoro::Task<> setLater(InMemoryDocumentStore* docs, QString path, QVariantMap data, bool* done) {
    co_await docs->set(path, data);
    *done = true;
}

TEST_F(InMemoryFaults, OfflineReadsComeFromTheCacheAndWritesWaitInTheQueue) {
    waitTask(docs.set(QStringLiteral("shops/S"), {{"name", "Shop"}}));
    waitTask(docs.get(QStringLiteral("shops/S")));
    std::vector<DocumentSnapshot> seen;
    auto reg = docs.listen(QStringLiteral("shops/S"), [&](const DocumentSnapshot& s) { seen.push_back(s); });
    qm::test::drainEvents();

    docs.setOffline(true);
    EXPECT_EQ(codeOf([&] { waitTask(docs.get(QStringLiteral("shops/S"), Source::Server)); }), codes::kUnavailable);
    const auto cached = waitTask(docs.get(QStringLiteral("shops/S")));
    EXPECT_TRUE(cached.fromCache);
    EXPECT_EQ(cached.data.value(QStringLiteral("name")).toString(), "Shop");
    EXPECT_EQ(codeOf([&] { waitTask(docs.get(QStringLiteral("shops/never-seen"))); }), codes::kUnavailable);
    EXPECT_EQ(codeOf([&] { waitTask(docs.runTransaction([](Transaction&) -> QCoro::Task<> { co_return; })); }),
              codes::kUnavailable);

    bool landed = false;
    auto pending = setLater(&docs, QStringLiteral("shops/S"), {{"name", "Renamed"}}, &landed);
    qm::test::drainEvents();
    EXPECT_FALSE(landed);
    EXPECT_TRUE(docs.hasPendingWrites());
    EXPECT_EQ(docs.serverDoc(QStringLiteral("shops/S"))->value("name").toString(), "Shop");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].hasPendingWrites);
    EXPECT_TRUE(seen[1].fromCache);
    EXPECT_EQ(seen[1].data.value(QStringLiteral("name")).toString(), "Renamed");

    // A caller that gives up waiting leaves the write queued.
    auto gaveUp = qm::withDeadline(clock, std::chrono::seconds(15),
                                   docs.update(QStringLiteral("shops/S"), {{"lockout_enabled", false}}));
    clock.advance(std::chrono::seconds(15));
    EXPECT_THROW(waitTask(std::move(gaveUp)), qm::TimeoutException);
    docs.setOffline(false);
    waitTask(std::move(pending));
    EXPECT_TRUE(landed);
    waitTask(docs.waitForPendingWrites());
    EXPECT_FALSE(docs.hasPendingWrites());
    EXPECT_EQ(docs.serverDoc(QStringLiteral("shops/S"))->value("lockout_enabled"), QVariant(false));
}

TEST_F(InMemoryFaults, AHeldWriteLandsWhenReleasedAndAnUnresponsiveServerTimesOut) {
    docs.setHoldWrites(true);
    bool landed = false;
    auto held = setLater(&docs, QStringLiteral("routers/r1"), {{"is_active", true}}, &landed);
    qm::test::drainEvents();
    EXPECT_FALSE(landed);
    EXPECT_TRUE(waitTask(docs.get(QStringLiteral("routers/r1"), Source::Cache)).hasPendingWrites);
    docs.setHoldWrites(false);
    waitTask(std::move(held));
    EXPECT_TRUE(landed);
    EXPECT_TRUE(docs.serverDoc(QStringLiteral("routers/r1")));

    docs.setUnresponsive(true);
    auto read = qm::withDeadline(clock, std::chrono::seconds(8), docs.get(QStringLiteral("routers/r1"), Source::Server),
                                 QStringLiteral("read"));
    clock.advance(std::chrono::seconds(8));
    EXPECT_THROW(waitTask(std::move(read)), qm::TimeoutException);
    docs.setUnresponsive(false);
    EXPECT_TRUE(waitTask(docs.get(QStringLiteral("routers/r1"), Source::Server)).exists);
}

TEST_F(InMemoryFaults, InjectedFailuresAndLostTransactions) {
    docs.failNext(codes::kPermissionDenied);
    EXPECT_EQ(codeOf([&] { waitTask(docs.get(QStringLiteral("shops/S"), Source::Server)); }), codes::kPermissionDenied);
    EXPECT_FALSE(waitTask(docs.get(QStringLiteral("shops/S"), Source::Server)).exists) << "only the next call fails";

    waitTask(docs.set(QStringLiteral("c/n"), {{"v", 1}}));
    docs.conflictNextTransactions(2);
    const int before = docs.transactionAttempts();
    waitTask(docs.runTransaction([&](Transaction& tx) -> QCoro::Task<> {
        const auto s = co_await tx.get(QStringLiteral("c/n"));
        tx.update(QStringLiteral("c/n"), {{QStringLiteral("v"), s.data.value(QStringLiteral("v")).toInt() + 1}});
    }));
    EXPECT_EQ(docs.transactionAttempts() - before, 3);
    EXPECT_EQ(docs.serverDoc(QStringLiteral("c/n"))->value("v").toInt(), 2);

    docs.conflictNextTransactions(5);
    EXPECT_EQ(codeOf([&] {
                  waitTask(docs.runTransaction(
                      [](Transaction& tx) -> QCoro::Task<> { co_await tx.get(QStringLiteral("c/n")); }, 3));
              }),
              codes::kAborted);
}

TEST_F(InMemoryFaults, AnIndexStillBuildingRefusesOnlyQueriesJoiningAnEqualityWithARange) {
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    waitTask(docs.set(QStringLiteral("routers/r/sales/1"), {{"shop_id", "S"}, {"created_at", t0}}));
    docs.setIndexesBuilding(true);
    const auto failure = [&](Query q) {
        try {
            waitTask(docs.query(q));
        } catch (const CloudException& e) {
            return e.code() + QLatin1Char(' ') + e.detail();
        }
        return QStringLiteral("<none>");
    };
    const QString text =
        failure(Query::collectionGroup(QStringLiteral("sales")).whereEqual("shop_id", "S").whereBetween("created_at", t0, t0));
    EXPECT_TRUE(text.startsWith(QStringLiteral("failed-precondition"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("requires an index"))) << text.toStdString();
    EXPECT_EQ(failure(Query(QStringLiteral("routers/r/sales")).whereEqual("shop_id", "S")), "<none>");
    EXPECT_EQ(failure(Query(QStringLiteral("routers/r/sales")).whereBetween("created_at", t0, t0)), "<none>");
    docs.setIndexesBuilding(false);
    EXPECT_EQ(failure(Query::collectionGroup(QStringLiteral("sales")).whereEqual("shop_id", "S").whereBetween("created_at", t0, t0)),
              "<none>");
}

TEST_F(InMemoryFaults, AServerSideDeletionSeenOnlyFromTheServer) {
    docs.serverSet(QStringLiteral("shops/S/users/u1"), {{"role", "user"}});
    std::vector<DocumentSnapshot> seen;
    auto reg = docs.listen(QStringLiteral("shops/S/users/u1"), [&](const DocumentSnapshot& s) { seen.push_back(s); });
    qm::test::drainEvents();
    docs.setOffline(true);
    docs.serverDelete(QStringLiteral("shops/S/users/u1"));
    qm::test::drainEvents();
    ASSERT_EQ(seen.size(), 1u) << "offline, the client does not see the deletion";
    docs.setOffline(false);
    qm::test::drainEvents();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].exists);
    EXPECT_FALSE(seen[1].fromCache);
}

} // namespace
} // namespace qm::cloudtest

namespace qm::cloudtest {
namespace {

// Both backends: a stored account or token survives being handed out.
TEST(AccountsRepeat, TheSameAccountSignsInTwiceAndItsTokenReadsTwice) {
    InMemoryCloud memory;
    auto& acc = memory.accounts();
    waitTask(acc.signUp(QStringLiteral("a@shop.test"), QStringLiteral("secret1")));
    for (int i = 0; i < 2; ++i) {
        waitTask(acc.signOut());
        const auto user = waitTask(acc.signIn(QStringLiteral("a@shop.test"), QStringLiteral("secret1")));
        EXPECT_EQ(user.email, QStringLiteral("a@shop.test")) << i;
    }

    QTemporaryDir dir;
    FakeClock clock;
    EmbeddedCloud embedded(EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, kTestIterations});
    waitTask(embedded.accounts().signUp(QStringLiteral("b@shop.test"), QStringLiteral("secret1")));
    const QString first = waitTask(embedded.accounts().idToken());
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(waitTask(embedded.accounts().idToken()), first);
}

} // namespace
} // namespace qm::cloudtest
