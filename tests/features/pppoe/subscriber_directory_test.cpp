// Customer details kept per router and user name: one row per name, the push
// that marks only the row it wrote, names no document may carry, and failures
// that never reach the caller.
#include "features/pppoe/service/subscriber_directory_service.h"
#include "tests/support/cloud/faulty_store.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/private_modes.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::subscriber_directory_test {
namespace {

using namespace std::chrono_literals;

class SubscriberDirectory : public ::testing::Test {
protected:
    std::unique_ptr<SubscriberDirectoryService> make(QString path = QString()) {
        if (path.isEmpty()) path = dir.filePath(QStringLiteral("pppoe_subscribers.db"));
        return std::make_unique<SubscriberDirectoryService>([this]() -> cloud::DocumentStore& { return faulty; }, clock,
                                                            path);
    }
    static SubscriberDetails details(const QString& who, std::optional<QString> name,
                                     std::optional<QString> phone = std::nullopt) {
        SubscriberDetails d;
        d.username = who;
        d.fullName = std::move(name);
        d.phone = std::move(phone);
        return d;
    }
    std::optional<QVariantMap> doc(const QString& router, const QString& id) {
        return cloud.memoryDocuments().serverDoc(QStringLiteral("routers/") + router +
                                                 QStringLiteral("/pppoe_subscribers/") + id);
    }
    void settle() {
        for (int i = 0; i < 5; ++i) test::drainEvents();
    }

    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 3, 31), QTime(10, 0))};
    cloud::InMemoryCloud cloud{clock};
    cloud::FaultyStore faulty{cloud.memoryDocuments()};
};

TEST_F(SubscriberDirectory, OneEntryPerRouterAndNameEachWithItsDocument) {
    auto store = make();
    const QString myanmar = QString::fromUtf8("\xe1\x80\x92\xe1\x80\xb1\xe1\x80\xac\xe1\x80\xba");
    test::run(store->save(QStringLiteral("r1"), details(QStringLiteral("flat7b"), QStringLiteral("Tenant"))));
    clock.advance(1s);
    test::run(store->save(QStringLiteral("r1"), details(QStringLiteral("flat7b"), myanmar, QStringLiteral("0955"))));
    test::run(store->save(QStringLiteral("r2"), details(QStringLiteral("flat7b"), QStringLiteral("Other"))));
    test::run(store->save(QString(), details(QStringLiteral("x"), QStringLiteral("X"))));
    test::run(store->save(QStringLiteral("r1"), details(QString(), QStringLiteral("X"))));
    settle();

    const auto r1 = test::run(store->all(QStringLiteral("r1")));
    ASSERT_EQ(r1.size(), 1);
    EXPECT_EQ(r1.value("flat7b").fullName, myanmar);
    EXPECT_EQ(r1.value("flat7b").phone, "0955");
    EXPECT_FALSE(r1.value("flat7b").address.has_value());
    EXPECT_EQ(r1.value("flat7b").updatedAt, clock.now());
    EXPECT_EQ(test::run(store->all(QStringLiteral("r2"))).value("flat7b").fullName, "Other");
    EXPECT_TRUE(test::run(store->all(QString())).isEmpty());

    const auto written = doc(QStringLiteral("r1"), QStringLiteral("flat7b"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->value("fullName"), myanmar);
    EXPECT_TRUE(written->value("address").isNull());
    EXPECT_EQ(written->value("updatedAt").toDateTime(), clock.now());
    EXPECT_TRUE(doc(QStringLiteral("r2"), QStringLiteral("flat7b")).has_value());
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 0) << "both pushes marked their rows";
    EXPECT_EQ(test::openEntriesUnder(dir.path()), QStringList());
}

TEST_F(SubscriberDirectory, APushMarksOnlyTheRowItWrote) {
    auto store = make();
    // The first save's write hangs; a second save of the same name follows.
    cloud.memoryDocuments().setUnresponsive(true);
    test::run(store->save(QStringLiteral("r1"), details(QStringLiteral("flat7b"), QStringLiteral("Old"))));
    settle();
    clock.advance(2s);
    faulty.failTransactions = 1;
    test::run(store->save(QStringLiteral("r1"), details(QStringLiteral("flat7b"), QStringLiteral("New"))));
    settle();
    // The first write is confirmed late: it must not mark the newer row.
    cloud.memoryDocuments().setUnresponsive(false);
    settle();
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 1) << "the newer row was still unsynced";
    EXPECT_EQ(doc(QStringLiteral("r1"), QStringLiteral("flat7b"))->value("fullName"), "New");
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 0);
}

TEST_F(SubscriberDirectory, NamesNoDocumentMayCarryStayLocalWithoutStoppingTheCatchUp) {
    auto store = make();
    faulty.failTransactions = -1;
    for (const char* name : {".", "a/b", "..", "zed"})
        test::run(store->save(QStringLiteral("r1"), details(QString::fromLatin1(name), QStringLiteral("N"))));
    settle();
    faulty.failTransactions = 0;
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 2);
    EXPECT_TRUE(doc(QStringLiteral("r1"), QStringLiteral("a%2Fb")).has_value());
    EXPECT_EQ(doc(QStringLiteral("r1"), QStringLiteral("a%2Fb"))->value("username"), "a/b");
    EXPECT_TRUE(doc(QStringLiteral("r1"), QStringLiteral("zed")).has_value());
    EXPECT_EQ(test::run(store->all(QStringLiteral("r1"))).size(), 4) << "kept on this computer";

    // A failed write stops the catch-up; the rest wait.
    faulty.failTransactions = -1;
    test::run(store->save(QStringLiteral("r1"), details(QStringLiteral("u1"), QStringLiteral("A"))));
    test::run(store->save(QStringLiteral("r1"), details(QStringLiteral("u2"), QStringLiteral("B"))));
    settle();
    faulty.failTransactions = 1;
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 0);
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 2);
}

TEST_F(SubscriberDirectory, AnUnusableDatabaseNeverReachesTheCaller) {
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto store = make(dir.filePath(QStringLiteral("file/pppoe_subscribers.db")));
    EXPECT_NO_THROW(test::run(store->save(QStringLiteral("r1"), details(QStringLiteral("u1"), QStringLiteral("A")))));
    EXPECT_TRUE(test::run(store->all(QStringLiteral("r1"))).isEmpty());
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 0);
    EXPECT_EQ(faulty.sets + faulty.transactions, 0) << "nothing pushed";
}

} // namespace
} // namespace qm::subscriber_directory_test
