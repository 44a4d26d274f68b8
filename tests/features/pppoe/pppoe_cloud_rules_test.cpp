// PPPoE payments and the subscriber directory on the embedded cloud, under its
// access rules: a payment taken offline reaches the cloud when the sales page
// loads again online, and only members of the router's shop read or write
// the router's payments and customer details.
#include "features/pppoe/service/pppoe_sale_service.h"
#include "features/pppoe/service/subscriber_directory_service.h"
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"
#include "platform/cloud/embedded/embedded_accounts.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/cloud/faulty_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::pppoe_cloud_rules_test {
namespace {

using namespace std::chrono_literals;

const QString kPassword = QStringLiteral("pass-word");

// Shop "S" with its owner and a member, router "r1" of that shop, and an
// account in no shop.
class PppoeOnEmbeddedCloud : public ::testing::Test {
protected:
    // The accounts come first because the shop's documents hold their uids, both as values and as
    // part of the paths. The stranger's uid goes into none of them. Each test then picks its own
    // account with as() before it uses a service.
    void SetUp() override {
        stranger = account(QStringLiteral("stranger@x.test"));
        member = account(QStringLiteral("member@s.test"));
        owner = account(QStringLiteral("owner@s.test"));
        cloud->embeddedDocuments().commitTrusted(
            cloud::WriteBatch()
                .set(QStringLiteral("shops/S"), {{"owner_id", owner}, {"allowed_users", QVariantList{owner, member}}})
                .set(QStringLiteral("shops/S/users/") + owner, {{"role", "admin"}, {"email", "owner@s.test"}})
                .set(QStringLiteral("shops/S/users/") + member,
                     {{"role", "user"}, {"email", "member@s.test"}, {"is_banned", false}})
                .set(QStringLiteral("routers/r1"), {{"shop_id", "S"}, {"name", "Tower"}}));
    }
    // Signs out whoever the previous call left signed in, then returns the new uid, which SetUp()
    // needs for the membership documents.
    QString account(const QString& email) {
        test::run(cloud->accounts().signOut());
        return test::run(cloud->accounts().signUp(email, kPassword)).uid;
    }
    void as(const QString& email) {
        test::run(cloud->accounts().signOut());
        test::run(cloud->accounts().signIn(email, kPassword));
    }
    // Cloud access goes through faulty, so a test can cut it off while the local file goes on
    // working. The file name is fixed: a test that wants a second computer must build its own
    // service on another file.
    std::unique_ptr<PppoeSaleService> sales() {
        return std::make_unique<PppoeSaleService>([this]() -> cloud::DocumentStore& { return faulty; }, clock,
                                                  dir.filePath(QStringLiteral("pppoe_sales.db")));
    }
    std::unique_ptr<SubscriberDirectoryService> directory() {
        return std::make_unique<SubscriberDirectoryService>([this]() -> cloud::DocumentStore& { return faulty; }, clock,
                                                            dir.filePath(QStringLiteral("pppoe_subscribers.db")));
    }
    // The time is the caller's. The tests pass clock.now() and don't move the clock, so payments
    // made in one test share a millisecond. The operator's email stays the member's even when
    // another account is signed in.
    PppoeSale payment(const QString& who, const QDateTime& at) {
        PppoeSale s;
        s.routerId = QStringLiteral("r1");
        s.subscriber = who;
        s.planName = QStringLiteral("Home 10M");
        s.unitPrice = 15000;
        s.amount = 15000;
        s.action = SaleAction::renewed;
        s.createdAt = at;
        s.operatorEmail = QStringLiteral("member@s.test");
        return s;
    }
    // Asks the embedded store directly and not through faulty, so it shows what really reached the
    // cloud. Empty when there is no such document.
    std::optional<QVariantMap> stored(const QString& path) { return cloud->embeddedDocuments().readTrusted(path); }
    // record() and save() return before their push to the cloud is done. These passes of the event
    // loop let it finish, so that counts and documents aren't checked halfway.
    void settle() {
        for (int i = 0; i < 5; ++i) test::drainEvents();
    }
    // Whether the signed-in account may read the document.
    bool mayRead(const QString& path) {
        // The error is kept in the outcome instead of being thrown, and any error counts as a
        // refusal. A read that doesn't end fails the test here.
        const auto out = test::capture(cloud->documents().get(path));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }));
        return !out->error;
    }

    // The order of these members matters: the cloud opens its file in dir and points at clock, and
    // faulty wraps the cloud's documents. They are destroyed in reverse, so the directory goes
    // last.
    QTemporaryDir dir;
    // 400 ms before midnight, so a day's range that ended at 23:59:59.000 would lose a payment
    // taken now.
    FakeClock clock{QDateTime(QDate(2026, 4, 28), QTime(23, 59, 59, 600))};
    std::shared_ptr<cloud::EmbeddedCloud> cloud = std::make_shared<cloud::EmbeddedCloud>(
        cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
    cloud::FaultyStore faulty{cloud->documents()};
    QString owner, member, stranger;
};

TEST_F(PppoeOnEmbeddedCloud, APaymentTakenOfflineIsPushedWhenThePageLoadsOnline) {
    as(QStringLiteral("member@s.test"));
    auto store = sales();
    // The view model holds a plain pointer to the store, so the store is declared first and
    // outlives it.
    PppoeSalesViewModel vm(PppoeSalesDeps{store.get(), [] { return QStringLiteral("r1"); },
                                          [] { return QStringLiteral("Tower"); }, &clock});
    // A negative count keeps transactions failing until it is set back to 0; a positive one fails
    // that many.
    faulty.failTransactions = -1; // offline
    const PppoeSale kept = test::run(store->record(payment(QStringLiteral("flat7b"), clock.now())));
    settle();
    // Loading while offline still has to list the payment from the local file, and count it as
    // pending.
    test::run(vm.refresh());
    EXPECT_EQ(vm.pending(), 1);
    ASSERT_EQ(vm.sales().size(), 1) << "23:59:59.600 is still in its day";
    EXPECT_FALSE(stored(QStringLiteral("routers/r1/pppoe_sales/") + kept.docId()));

    faulty.failTransactions = 0; // back online
    // Nothing here calls syncPending() directly: the drop from 1 to 0 shows that the refresh
    // itself pushes what is waiting.
    test::run(vm.refresh());
    EXPECT_EQ(vm.pending(), 0);
    const auto doc = stored(QStringLiteral("routers/r1/pppoe_sales/") + kept.docId());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value("subscriber"), "flat7b");
    EXPECT_EQ(doc->value("amount").toLongLong(), 15000);
    EXPECT_EQ(test::run(store->pendingCount(QStringLiteral("r1"))), 0);
}

TEST_F(PppoeOnEmbeddedCloud, OnlyMembersOfTheRoutersShopReadOrWriteItsPaymentsAndDetails) {
    const QString salePath = QStringLiteral("routers/r1/pppoe_sales/");
    const QString detailPath = QStringLiteral("routers/r1/pppoe_subscribers/");

    // An account of no shop: the rules refuse its writes, which stay local.
    as(QStringLiteral("stranger@x.test"));
    auto store = sales();
    auto names = directory();
    // The slash is deliberate: it separates the parts of a document path, so the name can't go
    // into the id as it is.
    const PppoeSale kept = test::run(store->record(payment(QStringLiteral("a/b"), clock.now())));
    SubscriberDetails details;
    details.username = QStringLiteral("flat7b");
    details.fullName = QStringLiteral("Flat 7B");
    details.phone = QStringLiteral("0955");
    test::run(names->save(QStringLiteral("r1"), details));
    settle();
    // A refused push reports 0 sent instead of throwing, and the payment keeps its place in the
    // pending count for a later try.
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 0);
    EXPECT_EQ(test::run(store->pendingCount(QStringLiteral("r1"))), 1);
    EXPECT_EQ(test::run(names->syncPending(QStringLiteral("r1"))), 0);
    EXPECT_FALSE(stored(salePath + kept.docId()));
    EXPECT_FALSE(stored(detailPath + QStringLiteral("flat7b")));

    // A member of the shop: both go up, "a/b" under its mended id.
    as(QStringLiteral("member@s.test"));
    // The same two services go on with what they kept under the stranger. Only the signed-in
    // account has changed, and that alone lets the writes through.
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 1);
    EXPECT_EQ(test::run(names->syncPending(QStringLiteral("r1"))), 1);
    ASSERT_TRUE(stored(salePath + kept.docId()));
    // The id is the time in milliseconds, a dash and the name with "/" written as %2F. The last
    // six characters are therefore "-a%2Fb", whatever the time.
    EXPECT_EQ(kept.docId().right(6), QStringLiteral("-a%2Fb"));
    ASSERT_TRUE(stored(detailPath + QStringLiteral("flat7b")));
    EXPECT_TRUE(mayRead(salePath + kept.docId()));
    EXPECT_TRUE(mayRead(detailPath + QStringLiteral("flat7b")));

    // The owner reads them too; the stranger reads neither.
    as(QStringLiteral("owner@s.test"));
    EXPECT_TRUE(mayRead(salePath + kept.docId()));
    as(QStringLiteral("stranger@x.test"));
    // Both documents exist by now, as the owner and the member have just shown, so the refusal
    // depends on who is asking.
    EXPECT_FALSE(mayRead(salePath + kept.docId()));
    EXPECT_FALSE(mayRead(detailPath + QStringLiteral("flat7b")));
}

// Two computers take one subscriber's payment in the same millisecond, each
// from its own local store: both reach the cloud as records of their own, the
// first under the id it always had, and pushing either again makes no third.
TEST_F(PppoeOnEmbeddedCloud, SameMillisecondPaymentsFromTwoComputersAreTwoRecords) {
    as(QStringLiteral("member@s.test"));
    auto front = sales();
    // A file of its own makes this service a second computer: it knows nothing of the payment in
    // the first one's file, so it can't avoid the clash locally.
    auto counter = std::make_unique<PppoeSaleService>([this]() -> cloud::DocumentStore& { return faulty; }, clock,
                                                      dir.filePath(QStringLiteral("counter_pppoe_sales.db")));
    const QString ms = QString::number(clock.now().toMSecsSinceEpoch());
    faulty.failTransactions = -1; // both taken before either reaches the cloud
    test::run(front->record(payment(QStringLiteral("flat7b"), clock.now())));
    test::run(counter->record(payment(QStringLiteral("flat7b"), clock.now())));
    settle();
    faulty.failTransactions = 0;
    // The order decides the ids. The front computer goes first and gets the plain one; the counter
    // then finds it taken and moves on to ".2".
    EXPECT_EQ(test::run(front->syncPending(QStringLiteral("r1"))), 1);
    EXPECT_EQ(test::run(counter->syncPending(QStringLiteral("r1"))), 1);

    const QString salePath = QStringLiteral("routers/r1/pppoe_sales/");
    const auto first = stored(salePath + ms + QStringLiteral("-flat7b"));
    const auto second = stored(salePath + ms + QStringLiteral(".2-flat7b"));
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value()) << "the second computer's payment is a record of its own";
    EXPECT_EQ(first->value("amount").toLongLong(), 15000);
    EXPECT_EQ(second->value("amount").toLongLong(), 15000);
    // One account took both payments, so the writer tells the two local stores apart, not the
    // people.
    EXPECT_NE(first->value("writer"), second->value("writer"));

    // A push repeated after a lost mark overwrites its own record only.
    for (PppoeSaleService* store : {front.get(), counter.get()}) {
        const QString file =
            store == front.get() ? QStringLiteral("pppoe_sales.db") : QStringLiteral("counter_pppoe_sales.db");
        {
            // A connection of its own name leaves the service's connection alone. The inner block
            // ends the handle before removeDatabase(), which must not run while the connection is
            // still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("unmark"));
            db.setDatabaseName(dir.filePath(file));
            ASSERT_TRUE(db.open());
            // Constructing the query runs it. Every payment in the file is then unsent again, as
            // if the push had arrived but its mark had been lost.
            QSqlQuery(QStringLiteral("UPDATE pppoe_sales SET synced = 0"), db);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("unmark"));
        // Counted as sent once more. The counter's payment meets the front's record under the
        // plain id again and must settle on its own ".2", not on a new ".3".
        EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 1);
    }
    EXPECT_FALSE(stored(salePath + ms + QStringLiteral(".3-flat7b")).has_value());
    EXPECT_EQ(stored(salePath + ms + QStringLiteral("-flat7b"))->value("writer"), first->value("writer"));
    EXPECT_EQ(stored(salePath + ms + QStringLiteral(".2-flat7b"))->value("writer"), second->value("writer"));
}

TEST_F(PppoeOnEmbeddedCloud, PaymentsOfOneMillisecondAndNamesAlikeKeepRecordsOfTheirOwn) {
    as(QStringLiteral("member@s.test"));
    auto store = sales();
    auto names = directory();
    const QString ms = QString::number(clock.now().toMSecsSinceEpoch());
    // Two payments of one subscriber in one millisecond, the second pushed by the catch-up.
    test::run(store->record(payment(QStringLiteral("flat7b"), clock.now())));
    // The first payment must reach the cloud before the failure is set, or it would be the one to
    // fail.
    settle();
    // Fails one transaction only, the push of the next payment. The two after it go through, which
    // leaves exactly 1 pending below.
    faulty.failTransactions = 1;
    PppoeSale second = payment(QStringLiteral("flat7b"), clock.now());
    // Another amount tells the two payments apart: 15000 belongs under the plain id and 30000
    // under ".2".
    second.amount = 30000;
    test::run(store->record(second));
    test::run(store->record(payment(QStringLiteral("a/b"), clock.now())));
    test::run(store->record(payment(QStringLiteral("a_b"), clock.now())));
    settle();
    EXPECT_EQ(test::run(store->pendingCount(QStringLiteral("r1"))), 1);
    EXPECT_EQ(test::run(store->syncPending(QStringLiteral("r1"))), 1);

    const QString salePath = QStringLiteral("routers/r1/pppoe_sales/");
    const auto first = stored(salePath + ms + QStringLiteral("-flat7b"));
    ASSERT_TRUE(first.has_value()) << "a name without \"/\" keeps the id it always had";
    EXPECT_EQ(first->value("amount").toLongLong(), 15000);
    // The suffix also serves two payments from one local store, not just those from two computers.
    const auto later = stored(salePath + ms + QStringLiteral(".2-flat7b"));
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->value("amount").toLongLong(), 30000);
    // Were "/" simply turned into "_", both names would give the id "-a_b" after the same
    // milliseconds, and the two payments would compete for it.
    const auto slash = stored(salePath + ms + QStringLiteral("-a%2Fb"));
    const auto underscore = stored(salePath + ms + QStringLiteral("-a_b"));
    ASSERT_TRUE(slash.has_value());
    ASSERT_TRUE(underscore.has_value());
    EXPECT_EQ(slash->value("subscriber"), "a/b");
    EXPECT_EQ(underscore->value("subscriber"), "a_b");

    // Customer details of "a/b" and "a_b" stay apart.
    SubscriberDetails ab;
    ab.username = QStringLiteral("a/b");
    ab.fullName = QStringLiteral("Daw Mya");
    SubscriberDetails a_b;
    a_b.username = QStringLiteral("a_b");
    a_b.fullName = QStringLiteral("U Ba");
    // These ids hold no time, only the name, so two names with one id would mean one customer's
    // details replacing the other's.
    test::run(names->save(QStringLiteral("r1"), ab));
    test::run(names->save(QStringLiteral("r1"), a_b));
    settle();
    const QString detailPath = QStringLiteral("routers/r1/pppoe_subscribers/");
    const auto abDoc = stored(detailPath + QStringLiteral("a%2Fb"));
    const auto a_bDoc = stored(detailPath + QStringLiteral("a_b"));
    ASSERT_TRUE(abDoc.has_value());
    ASSERT_TRUE(a_bDoc.has_value());
    EXPECT_EQ(abDoc->value("fullName"), "Daw Mya");
    EXPECT_EQ(a_bDoc->value("fullName"), "U Ba");
    // Only the id is escaped; the username field keeps the name as it was typed.
    EXPECT_EQ(a_bDoc->value("username"), "a_b");

    // A name holding "%" cannot take another's id either.
    SubscriberDetails percent;
    percent.username = QStringLiteral("a%2Fb");
    // "%" is itself written as %25, so this name becomes "a%252Fb", while "a%2Fb" stays the id of
    // "a/b".
    EXPECT_EQ(percent.docId(), QStringLiteral("a%252Fb"));
}

} // namespace
} // namespace qm::pppoe_cloud_rules_test
