// The access rules of the embedded cloud, seen through the document API.

#include "tests/platform/cloud/cloud_test_support.h"
#include "tests/support/fake_clock.h"

#include <QDir>
#include <QFile>

namespace qm::cloudtest {
namespace {

// Builds a small world of two shops in a fresh SQLite file and drives it as different accounts,
// checking which reads and writes the rules accept. SetUp leaves shop B with its owner and a
// router, shop A with an owner, a plain member and one open invite, and the owner of A signed in.
// A test picks its account with as(), runs steps that must succeed through waitTask, and hands
// steps that must fail to denied(), which turns the outcome into a code to compare. The signed-in
// account is state shared by the whole fixture, so a step's meaning depends on the last as() or
// newAccount() before it.
class EmbeddedRules : public ::testing::Test {
protected:
    // Declared ahead of the cloud because the cloud's initializer reads both dir and clock.
    // Members are destroyed in reverse order, so the store is also released before its directory
    // is deleted.
    QTemporaryDir dir;
    FakeClock clock;
    // Held by pointer so that a test can drop the store early and look at the files it leaves; the
    // password test does so. Tests that need a second store on the same data build another one
    // from the same file path.
    std::shared_ptr<EmbeddedCloud> cloud = std::make_shared<EmbeddedCloud>(
        EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, kTestIterations});
    // Account ids as sign-up returned them. They serve as member document ids, as entries of
    // allowed_users and as owner_id, while invites are matched by e-mail address instead.
    QString ownerA, ownerB, member, invitee;

    DocumentStore& docs() { return cloud->documents(); }
    Accounts& acc() { return cloud->accounts(); }
    // Switches the signed-in account. It works only for accounts made by newAccount, since both
    // use the same fixed password.
    void as(const QString& email) {
        waitTask(acc().signOut());
        waitTask(acc().signIn(email, QStringLiteral("pass-word")));
    }
    // Leaves the new account signed in, which SetUp relies on: each owner writes its shop directly
    // after being created. A test that calls this and then needs another account must call as()
    // afterwards.
    QString newAccount(const QString& email) {
        waitTask(acc().signOut());
        return waitTask(acc().signUp(email, QStringLiteral("pass-word"))).uid;
    }
    QString denied(const std::function<void()>& fn) { return codeOf(fn); }
    // A day's report counters as they are made.
    static QVariantMap reportAtZero() {
        // The rules want all six counters present and at zero when a report is made, so tests that
        // need a bad report start from this map and alter one entry. The router_id of "ra" is what
        // the filtered report reads of the last test look for.
        QVariantMap m{{"router_id", "ra"}, {"username", "M"}, {"date", "2026-03-07"}, {"plan", "P"}};
        for (const char* f : {"printed", "used", "total", "virtual", "virtual_used", "virtual_total"})
            m.insert(QString::fromLatin1(f), qint64(0));
        return m;
    }

    void SetUp() override {
        // These two accounts come first because the documents of shop A need the member's id. The
        // order of the rest matters too: the owner of B must be signed in while shop B is written,
        // and the owner of A while shop A is.
        member = newAccount(QStringLiteral("member@a.test"));
        invitee = newAccount(QStringLiteral("invitee@a.test"));
        ownerB = newAccount(QStringLiteral("owner@b.test"));
        waitTask(docs().set(QStringLiteral("shops/B"),
                            {{"owner_id", ownerB}, {"name", "Shop B"}, {"allowed_users", QVariantList{ownerB}}}));
        waitTask(docs().set(QStringLiteral("shops/B/users/") + ownerB, {{"role", "admin"}, {"email", "owner@b.test"}}));
        waitTask(docs().set(QStringLiteral("routers/rb"),
                            {{"shop_id", "B"}, {"name", "router B"}, {"allowed_ip", "0.0.0.0"}}));
        ownerA = newAccount(QStringLiteral("owner@a.test"));
        // The owner gets no member document here, so its rights in these tests come from owner_id
        // alone until a test writes one. The invitee appears only by e-mail in pending_invites and
        // is not yet in allowed_users.
        waitTask(docs().set(QStringLiteral("shops/A"), {{"owner_id", ownerA},
                                                        {"name", "Shop A"},
                                                        {"allowed_users", QVariantList{ownerA, member}},
                                                        {"pending_invites", QVariantList{"invitee@a.test"}}}));
        // The starting standing that later numbers build on: an allowance of 100 and one
        // permission, voucher.create. Since the list is stored, the default permissions do not
        // apply to this member.
        waitTask(
            docs().set(QStringLiteral("shops/A/users/") + member, {{"role", "user"},
                                                                   {"email", "member@a.test"},
                                                                   {"name", "M"},
                                                                   {"voucher_credit", 100},
                                                                   {"permissions", QVariantList{"voucher.create"}}}));
        // A placeholder for the invite. Its id is not the invitee's account id, so joining means
        // writing a second document under the real id and removing this one. It carries no
        // permissions or allowance, unlike the invite made in the restricted-standing test.
        waitTask(docs().set(QStringLiteral("shops/A/users/inv1"), {{"email", "invitee@a.test"},
                                                                   {"role", "user"},
                                                                   {"status", "pending"},
                                                                   {"is_banned", false},
                                                                   {"name", "inv"}}));
        waitTask(
            docs().set(QStringLiteral("routers/ra"),
                       {{"shop_id", "A"}, {"name", "router A"}, {"allowed_ip", "0.0.0.0"}, {"serial_number", "hx:1"}}));
        waitTask(docs().set(QStringLiteral("shops/A/reports/r1"), reportAtZero()));
        // A report cannot be created above zero, so the count of 1 takes a second step. The
        // transaction test starts from this value: 1, plus 10 from the other store, plus 1 gives
        // 12.
        waitTask(docs().update(QStringLiteral("shops/A/reports/r1"), {{"printed", FieldValue::increment(qint64(1))}}));
        // Addresses and the serial index are written from the event loop after the router writes
        // return, so they must be in place before a test body reads or changes a router.
        qm::test::drainEvents(); // the router triggers
    }
};

// Pairs what a member may do in its own shop with the same kinds of access aimed at shop B. The
// accepted steps come first, so a refusal further down cannot be explained by a member who has no
// access anywhere.
TEST_F(EmbeddedRules, AMemberOfShopANeitherReadsNorWritesShopB) {
    as(QStringLiteral("member@a.test"));
    EXPECT_TRUE(waitTask(docs().get(QStringLiteral("shops/A"))).exists);
    EXPECT_TRUE(waitTask(docs().get(QStringLiteral("routers/ra"))).exists);
    EXPECT_EQ(waitTask(docs().query(Query(QStringLiteral("routers")).whereEqual("shop_id", "A"))).size(), 1);
    waitTask(docs().set(QStringLiteral("shops/A/reports/r2"), reportAtZero()));
    // Accepted because the shop is the router's own and the e-mail is the writer's own; the
    // sale-record test shows that a different e-mail is refused.
    waitTask(docs().set(QStringLiteral("routers/ra/sales/1700000000000"),
                        {{"shop_id", "A"}, {"creator_email", "member@a.test"}}));

    // The calls are stored as functions and run in the loop below, so they act as whoever is
    // signed in at that time. They capture by reference, which holds because the list does not
    // outlive the test body.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"read shop B", [&] { waitTask(docs().get(QStringLiteral("shops/B"))); }},
        {"read B's member", [&] { waitTask(docs().get(QStringLiteral("shops/B/users/") + ownerB)); }},
        {"list B's members", [&] { waitTask(docs().query(Query(QStringLiteral("shops/B/users")))); }},
        {"read B's router", [&] { waitTask(docs().get(QStringLiteral("routers/rb"))); }},
        {"query B's routers",
         [&] { waitTask(docs().query(Query(QStringLiteral("routers")).whereEqual("shop_id", "B"))); }},
        {"query every router", [&] { waitTask(docs().query(Query(QStringLiteral("routers")))); }},
        {"write under B",
         [&] {
             waitTask(docs().set(QStringLiteral("shops/B/reports/x"), {{"printed", 1}}));
         }},
        {"write B's router",
         [&] {
             waitTask(docs().update(QStringLiteral("routers/rb"), {{"name", "mine"}}));
         }},
        {"write B's router sales",
         [&] {
             waitTask(docs().set(QStringLiteral("routers/rb/sales/1"), {{"x", 1}}));
         }},
        {"add a router to B",
         [&] {
             waitTask(docs().set(QStringLiteral("routers/new"), {{"shop_id", "B"}}));
         }},
        {"move A's router to B",
         [&] {
             // The router belongs to the member's own shop, so a check of the stored shop_id alone
             // would let this pass. The shop named by the new value has to be checked as well.
             waitTask(docs().update(QStringLiteral("routers/ra"), {{"shop_id", "B"}}));
         }},
        {"join B",
         [&] {
             // Adding oneself to allowed_users is accepted only with an invite, as the invitation
             // test shows. Without that condition this single write would open all of shop B to
             // the member.
             waitTask(docs().update(QStringLiteral("shops/B"), {{"allowed_users", FieldValue::arrayUnion({member})}}));
         }},
        {"take over B",
         [&] {
             waitTask(docs().update(QStringLiteral("shops/B"), {{"owner_id", member}}));
         }},
        {"write a B file", [&] { waitTask(cloud->storage().put(QStringLiteral("shops/B/topology/n.jpg"), "x")); }},
    };
    // Two codes are accepted because the list mixes document calls with a file upload, and storage
    // may report its refusal as "unauthorized" rather than with the document store's code.
    for (const auto& [what, fn] : refused) {
        const QString code = denied(fn);
        EXPECT_TRUE(code == codes::kPermissionDenied || code == QLatin1String("unauthorized"))
            << what << ": " << code.toStdString();
    }
}

// Covers a member's own document: the fields that decide its standing are closed to it, while its
// name stays open. The allowance is the special case, since the member may change the number
// itself, but only together with a log row that explains the change.
TEST_F(EmbeddedRules, APlainMemberCannotRaiseItsOwnStanding) {
    as(QStringLiteral("member@a.test"));
    const QString mine = QStringLiteral("shops/A/users/") + member;
    // Removing a field can be a raise too. Without a stored permissions list the defaults apply,
    // which include more than this member's voucher.create, and without voucher_credit there is no
    // limit. The role is tried with blanks and capitals as well, so comparing the raw text with
    // "admin" would not be enough.
    const std::vector<std::pair<const char*, QVariantMap>> raises = {
        {"role admin", {{"role", "admin"}}},
        {"role with blanks and capitals", {{"role", " Admin "}}},
        {"more permissions", {{"permissions", QVariantList{"voucher.create", "router.admin"}}}},
        {"permissions removed (defaults)", {{"permissions", FieldValue::deleteField()}}},
        {"hidden screens", {{"hidden_screens", QVariantList{}}}},
        {"allowance removed", {{"voucher_credit", FieldValue::deleteField()}}},
        {"allowance raised", {{"voucher_credit", 500}}},
        {"self-unban path", {{"isBanned", true}, {"is_banned", false}, {"role", "admin"}}},
        {"another e-mail", {{"email", "owner@a.test"}}},
    };
    // The init-capture gives the lambda an ordinary reference to the fields, because C++17 does
    // not let a lambda capture a structured binding directly.
    for (const auto& [what, fields] : raises) {
        EXPECT_EQ(denied([&, &fields = fields] { waitTask(docs().update(mine, fields)); }), codes::kPermissionDenied)
            << what;
    }
    // Another field of the same shop document, last_login, is accepted a few lines further down,
    // so the decision is made per changed field and not for the document as a whole.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().update(QStringLiteral("shops/A"), {{"name", "renamed"}}));
              }),
              codes::kPermissionDenied);
    EXPECT_EQ(denied([&] { waitTask(docs().remove(mine)); }), codes::kPermissionDenied);
    // The role written here is the one inv1 already has, so nothing would change in value. It is
    // refused all the same, because a plain member has no write access to another member's
    // document.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().update(QStringLiteral("shops/A/users/inv1"), {{"role", "user"}}));
              }),
              codes::kPermissionDenied);

    // What a plain member may do: its name, the shop's last_login, spending its allowance.
    waitTask(docs().update(mine, {{"name", "Mo"}}));
    waitTask(docs().update(QStringLiteral("shops/A"), {{"last_login", FieldValue::serverTimestamp()}}));
    const QString log = mine + QStringLiteral("/credit_log/");
    // The new balance and its log row go in one commit, because the rules compare them: 100 down
    // to 70 matches a delta of -30. The batch_id ties a later refund to this spend.
    WriteBatch spend;
    spend.update(mine, {{"voucher_credit", 70}})
        .set(log + "row1", {{"kind", "voucher"}, {"delta", -30}, {"batch_id", "1700"}});
    waitTask(docs().commit(spend));
    EXPECT_EQ(waitTask(docs().get(mine)).data.value(QStringLiteral("voucher_credit")).toInt(), 70);

    // A refund returns at most what the batch took, once.
    WriteBatch refund;
    // Gives back 20 of the 30 that batch 1700 took, so 70 becomes 90 and at most 10 could still be
    // returned for that batch.
    refund.update(mine, {{"voucher_credit", 90}})
        .set(log + "row2", {{"kind", "refund"}, {"delta", 20}, {"batch_id", "1700"}});
    waitTask(docs().commit(refund));
    WriteBatch tooMuch;
    // The row agrees with the balance, 90 plus 20 being 110, so the arithmetic alone would pass.
    // It is refused because the refunds of batch 1700 would add up to 40 against a spend of 30.
    tooMuch.update(mine, {{"voucher_credit", 110}})
        .set(log + "row3", {{"kind", "refund"}, {"delta", 20}, {"batch_id", "1700"}});
    EXPECT_EQ(denied([&] { waitTask(docs().commit(tooMuch)); }), codes::kPermissionDenied);
    WriteBatch noRow;
    // A raise of 5 would stay within the 10 left from the spend, so the amount is not the reason
    // for the refusal: a balance change by the member needs a log row in the same commit.
    noRow.update(mine, {{"voucher_credit", 95}});
    EXPECT_EQ(denied([&] { waitTask(docs().commit(noRow)); }), codes::kPermissionDenied);
    // Setting the delta of an existing row to 0 would rewrite what the spend took, and later
    // refunds are measured against that figure.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(log + "row1", {{"kind", "voucher"}, {"delta", 0}}));
              }),
              codes::kPermissionDenied)
        << "log rows are never changed";
    // Proves that the refused commits left nothing behind, not even the balance half of the batch:
    // the value is still the one from the accepted refund.
    EXPECT_EQ(waitTask(docs().get(mine)).data.value(QStringLiteral("voucher_credit")).toInt(), 90);

    // The admin changes the standing.
    as(QStringLiteral("owner@a.test"));
    // The same fields the member could not touch, and an allowance far above the old one with no
    // log row, are accepted from the owner of the shop.
    waitTask(docs().update(mine, {{"role", "admin"}, {"voucher_credit", 1000}}));
    EXPECT_EQ(denied([&] { waitTask(docs().remove(log + "row1")); }), codes::kPermissionDenied)
        << "not even an admin rewrites the log";
}

// Guards the link between one balance change and one log row. Rows beyond the first are refused
// within a commit, and a spend that has been given back in full cannot be refunded a second time.
TEST_F(EmbeddedRules, OneSpendOfTheAllowanceIsLoggedOnceAndRefundedOnce) {
    as(QStringLiteral("member@a.test"));
    const QString mine = QStringLiteral("shops/A/users/") + member;
    const QString log = mine + QStringLiteral("/credit_log/");
    // One drop of 10 logged as more than one spend would let the member refund
    // each of them and raise the allowance past what the admin gave.
    const std::vector<std::pair<const char*, QVariantMap>> extraRows = {
        {"a second batch", {{"kind", "voucher"}, {"delta", -10}, {"batch_id", "b2"}}},
        {"the same batch again", {{"kind", "voucher"}, {"delta", -10}, {"batch_id", "b1"}}},
        {"a refund of the same drop", {{"kind", "refund"}, {"delta", 10}, {"batch_id", "b0"}}},
    };
    // The same row ids s1 and s2 are used in each round. That works because a refused commit
    // stores nothing; a leftover s1 would also make the accepted spend below fail, as log rows
    // cannot be overwritten.
    for (const auto& [what, row] : extraRows) {
        WriteBatch spend;
        spend.update(mine, {{"voucher_credit", 90}})
            .set(log + "s1", {{"kind", "voucher"}, {"delta", -10}, {"batch_id", "b1"}})
            .set(log + "s2", row);
        EXPECT_EQ(denied([&] { waitTask(docs().commit(spend)); }), codes::kPermissionDenied) << what;
    }
    EXPECT_EQ(waitTask(docs().get(mine)).data.value(QStringLiteral("voucher_credit")).toInt(), 100);

    // One spend, one row; its refund gives back that spend and no more.
    WriteBatch spend;
    spend.update(mine, {{"voucher_credit", 90}})
        .set(log + "s1", {{"kind", "voucher"}, {"delta", -10}, {"batch_id", "b1"}});
    waitTask(docs().commit(spend));
    WriteBatch refund;
    // A full refund: 90 returns to 100 and the whole delta of b1 is used up.
    refund.update(mine, {{"voucher_credit", 100}})
        .set(log + "r1", {{"kind", "refund"}, {"delta", 10}, {"batch_id", "b1"}});
    waitTask(docs().commit(refund));
    WriteBatch again;
    // Uses a fresh row id and a matching balance, so the only thing wrong is that b1 has nothing
    // left: 10 taken, 10 already returned.
    again.update(mine, {{"voucher_credit", 110}})
        .set(log + "r2", {{"kind", "refund"}, {"delta", 10}, {"batch_id", "b1"}});
    EXPECT_EQ(denied([&] { waitTask(docs().commit(again)); }), codes::kPermissionDenied);
    EXPECT_EQ(waitTask(docs().get(mine)).data.value(QStringLiteral("voucher_credit")).toInt(), 100);
}

// A ban takes effect although the account is still listed in allowed_users, so being on the list
// is not enough for access. The member's own document remains readable and is the single exception
// tested here.
TEST_F(EmbeddedRules, ABannedMemberReadsNothingButItsOwnMemberDocument) {
    as(QStringLiteral("owner@a.test"));
    const QString mine = QStringLiteral("shops/A/users/") + member;
    waitTask(docs().update(mine, {{"is_banned", true}}));
    as(QStringLiteral("member@a.test"));
    EXPECT_TRUE(waitTask(docs().get(mine)).exists);
    // The exception does not extend below the document: the member can read its own entry but not
    // the credit_log stored under it. Both direct reads and queries are tried, since the two reach
    // the rules in different ways.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"shop", [&] { waitTask(docs().get(QStringLiteral("shops/A"))); }},
        {"router", [&] { waitTask(docs().get(QStringLiteral("routers/ra"))); }},
        {"routers query", [&] { waitTask(docs().query(Query(QStringLiteral("routers")).whereEqual("shop_id", "A"))); }},
        {"members", [&] { waitTask(docs().query(Query(QStringLiteral("shops/A/users")))); }},
        {"another member", [&] { waitTask(docs().get(QStringLiteral("shops/A/users/") + ownerA)); }},
        {"reports", [&] { waitTask(docs().get(QStringLiteral("shops/A/reports/r1"))); }},
        {"own allowance log", [&] { waitTask(docs().query(Query(mine + QStringLiteral("/credit_log")))); }},
        {"shop list",
         [&] { waitTask(docs().query(Query(QStringLiteral("shops")).whereArrayContains("allowed_users", member))); }},
        {"unban itself",
         [&] {
             // If this passed, the ban would last only until the member's next write.
             waitTask(docs().update(mine, {{"is_banned", false}}));
         }},
        {"write reports",
         [&] {
             waitTask(docs().set(QStringLiteral("shops/A/reports/r9"), {{"printed", 1}}));
         }},
    };
    for (const auto& [what, fn] : refused) EXPECT_EQ(denied(fn), codes::kPermissionDenied) << what;

    // The older key bans too, when the newer one is absent.
    as(QStringLiteral("owner@a.test"));
    // Both changes go in one update, so the document ends up with isBanned as its only ban key.
    // Leaving is_banned stored as false would test a different case, with both keys present.
    waitTask(docs().update(mine, {{"is_banned", FieldValue::deleteField()}, {"isBanned", true}}));
    as(QStringLiteral("member@a.test"));
    EXPECT_EQ(denied([&] { waitTask(docs().get(QStringLiteral("shops/A"))); }), codes::kPermissionDenied);
}

// Follows an invite from first sight to full access. The invitee first sees only what it needs to
// join, then writes a member document equal in standing to the invite, and becomes a member once
// its id is in allowed_users.
TEST_F(EmbeddedRules, AnInvitedAccountJoinsWithTheInvitesStandingOnly) {
    as(QStringLiteral("invitee@a.test"));
    const QString mine = QStringLiteral("shops/A/users/") + invitee;
    // Readable before joining because the shop's pending_invites holds this account's e-mail.
    EXPECT_TRUE(waitTask(docs().get(QStringLiteral("shops/A"))).exists);
    // Its own member document may be asked for before it exists: the answer is an absent document
    // and not a refusal, so the invitee can tell that it has not joined yet.
    EXPECT_FALSE(waitTask(docs().get(mine)).exists);
    // The query is allowed because it is limited to the reader's own e-mail. The result is inv1,
    // the placeholder whose role the new member document has to match.
    const auto invites = waitTask(docs().query(
        Query(QStringLiteral("shops/A/users")).whereEqual("email", "invitee@a.test").whereEqual("status", "pending")));
    ASSERT_EQ(invites.size(), 1);
    EXPECT_EQ(invites.docs[0].id, "inv1");
    EXPECT_EQ(denied([&] { waitTask(docs().get(QStringLiteral("shops/A/users/") + member)); }),
              codes::kPermissionDenied);
    // The e-mail and the document id are right; only the role differs from the "user" in inv1. The
    // invite sets the standing, and the account accepting it does not get to choose.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(mine, {{"role", "admin"}, {"email", "invitee@a.test"}}));
              }),
              codes::kPermissionDenied);

    // Role and ban state repeat those of inv1, and no permissions or allowance are added because
    // the placeholder has none. The write happens while inv1 is still stored, so there is an
    // invite to compare with; the placeholder is removed afterwards.
    waitTask(docs().set(mine,
                        {{"uid", invitee},
                         {"email", "invitee@a.test"},
                         {"role", "user"},
                         {"status", "active"},
                         {"is_banned", false},
                         {"joined_at", FieldValue::serverTimestamp()}},
                        true));
    waitTask(docs().remove(QStringLiteral("shops/A/users/inv1")));
    // Its own id alone would be accepted, as the next update shows. The additional "x" makes the
    // write refused, so an invitee cannot bring further accounts in along with itself.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().update(QStringLiteral("shops/A"),
                                         {{"allowed_users", FieldValue::arrayUnion({invitee, "x"})}}));
              }),
              codes::kPermissionDenied);
    waitTask(docs().update(QStringLiteral("shops/A"), {{"allowed_users", FieldValue::arrayUnion({invitee})},
                                                       {"pending_invites", FieldValue::arrayRemove({"invitee@a.test"})},
                                                       {"last_login", FieldValue::serverTimestamp()}}));
    // Being listed in allowed_users is what makes the shop appear in the account's shop list, and
    // router access follows from it.
    EXPECT_EQ(
        waitTask(docs().query(Query(QStringLiteral("shops")).whereArrayContains("allowed_users", invitee))).size(), 1);
    EXPECT_TRUE(waitTask(docs().get(QStringLiteral("routers/ra"))).exists);
}

// An invite can also narrow the standing. The member document must then carry over the invite's
// limits, and leaving one out is refused just like raising it.
TEST_F(EmbeddedRules, AnInviteWithARestrictedStandingIsTakenOverWhole) {
    // This leaves the second account signed in, so the owner has to be signed in again before it
    // can extend pending_invites.
    const QString second = newAccount(QStringLiteral("second@a.test"));
    as(QStringLiteral("owner@a.test"));
    waitTask(
        docs().update(QStringLiteral("shops/A"), {{"pending_invites", FieldValue::arrayUnion({"second@a.test"})}}));
    // More limited than a member without these fields: the permission list holds only
    // voucher.print and the allowance is 0, which is a limit of nothing and not the absence of a
    // limit.
    const QVariantMap placeholder{{"uid", "inv2"},      {"email", "second@a.test"},
                                  {"role", "user"},     {"status", "pending"},
                                  {"is_banned", false}, {"permissions", QVariantList{"voucher.print"}},
                                  {"voucher_credit", 0}};
    waitTask(docs().set(QStringLiteral("shops/A/users/inv2"), placeholder));

    as(QStringLiteral("second@a.test"));
    const QString mine = QStringLiteral("shops/A/users/") + second;
    // Dropping the invite's permissions and allowance would give the defaults and no limit.
    EXPECT_EQ(
        denied([&] {
            waitTask(docs().set(mine, {{"email", "second@a.test"}, {"role", "user"}, {"is_banned", false}}, true));
        }),
        codes::kPermissionDenied);

    // Here the account joins the list and clears its pending address first, and writes the member
    // document afterwards, the reverse of the previous test. Both orders have to work, so the
    // claim below cannot depend on the address still being in pending_invites.
    waitTask(
        docs().update(QStringLiteral("shops/A"), {{"allowed_users", FieldValue::arrayUnion({second})},
                                                  {"pending_invites", FieldValue::arrayRemove({"second@a.test"})}}));
    // Starts from a copy of the placeholder so that permissions and allowance are carried over
    // unchanged. Only uid, status and joined_at differ, and none of them affects what the member
    // may do.
    QVariantMap claimed = placeholder;
    claimed.insert("uid", second);
    claimed.insert("status", "active");
    claimed.insert("joined_at", FieldValue::serverTimestamp());
    WriteBatch claim; // the placeholder goes and the member document comes in one commit
    // The removal is listed before the set, yet the new document is still measured against inv2.
    // The rules must therefore look at the placeholder as it was before this commit.
    claim.remove(QStringLiteral("shops/A/users/inv2")).set(mine, claimed);
    waitTask(docs().commit(claim));
    const auto doc = waitTask(docs().get(mine));
    EXPECT_EQ(doc.data.value("permissions").toList(), (QVariantList{"voucher.print"}));
    EXPECT_EQ(doc.data.value("voucher_credit").toInt(), 0);
}

// Forces a conflict between two stores that share one SQLite file and checks that the transaction
// is run again with fresh data instead of overwriting the other store's change.
TEST_F(EmbeddedRules, TwoStoresOnOneFileStillSerialiseTransactions) {
    as(QStringLiteral("owner@a.test"));
    auto second = std::make_shared<EmbeddedCloud>(
        EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, kTestIterations});
    // The write from the second store goes through its rules, so it needs a signed-in account of
    // its own. It picks up the session kept for this file and no second sign-in is made.
    ASSERT_TRUE(second->accounts().currentUser()) << "the same device session";
    const QString counter = QStringLiteral("shops/A/reports/r1");
    int attempts = 0;
    waitTask(docs().runTransaction([&](Transaction& tx) -> QCoro::Task<> {
        ++attempts;
        const auto snap = co_await tx.get(counter);
        // Interferes on the first attempt only; doing it on each one would make every retry
        // conflict again. The write falls between the transaction's read and its commit, which is
        // the window the test is about.
        if (attempts == 1) {
            QVariantMap other{{QStringLiteral("printed"), FieldValue::increment(qint64(10))}};
            co_await second->documents().update(counter, other);
        }
        // Writes an absolute value computed from the snapshot rather than an increment, so a stale
        // read would show. The first attempt read 1 and would store 2, losing the other store's
        // 10; the second reads 11 and stores 12.
        tx.update(counter, {{QStringLiteral("printed"), snap.data.value(QStringLiteral("printed")).toLongLong() + 1}});
    }));
    // Exactly two: one attempt spoiled by the other store and one that commits. A count of 1 would
    // mean the conflict went unnoticed.
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(waitTask(second->documents().get(counter)).data.value("printed").toInt(), 12);
}

// An unowned shop can be claimed by a signed-in account, and the claim closes it: afterwards
// others can neither read it nor take it. The shop is made by a trusted commit, which is not
// checked against any account.
TEST_F(EmbeddedRules, OnlyAnUnownedShopCanBeClaimedAndAStrangerSeesNoOwnedShop) {
    // A shop without an owner (made by the cloud itself).
    cloud->embeddedDocuments().commitTrusted(WriteBatch().set(QStringLiteral("shops/U"), {{"name", "unowned"}}));
    as(QStringLiteral("owner@a.test"));
    EXPECT_EQ(denied([&] {
                  waitTask(docs().update(QStringLiteral("shops/A"), {{"owner_id", ""}}));
              }),
              codes::kPermissionDenied)
        << "an owner cannot be replaced, not even by nobody";
    as(QStringLiteral("member@a.test"));
    // The claim names the writer itself as owner and adds it to allowed_users in the same update.
    // The admin member document comes second, when the writer already owns the shop and may create
    // it.
    waitTask(docs().update(
        QStringLiteral("shops/U"),
        {{"owner_id", member}, {"owner_email", "member@a.test"}, {"allowed_users", FieldValue::arrayUnion({member})}}));
    waitTask(docs().set(QStringLiteral("shops/U/users/") + member,
                        {{"uid", member}, {"email", "member@a.test"}, {"role", "admin"}}, true));
    as(QStringLiteral("invitee@a.test"));
    // The shop could be claimed by anyone until the member took it. The refusal shows that
    // ownership, once set, decides the very same document differently.
    EXPECT_EQ(denied([&] { waitTask(docs().get(QStringLiteral("shops/U"))); }), codes::kPermissionDenied);
    EXPECT_EQ(denied([&] {
                  waitTask(docs().update(QStringLiteral("shops/U"), {{"owner_id", invitee}}));
              }),
              codes::kPermissionDenied);
    // Absence is reported as such and not as a refusal, so a caller can tell a shop that does not
    // exist from one it may not see.
    EXPECT_FALSE(waitTask(docs().get(QStringLiteral("shops/missing"))).exists) << "a missing shop reads as missing";
}

// Shows which router data the cloud writes by itself: the tunnel address when a router is made,
// and the index from serial to router. Even the shop's owner can only read these, while the other
// router fields stay editable.
TEST_F(EmbeddedRules, TunnelAddressesAndTheSerialIndexBelongToTheCloud) {
    as(QStringLiteral("owner@a.test"));
    const auto router = waitTask(docs().get(QStringLiteral("routers/ra")));
    EXPECT_EQ(router.data.value(QStringLiteral("allowed_ip")).toString(), "10.0.0.3/32") << "rb came first";
    // The fixture wrote no remote_ip at all; the cloud derives it from the assigned address, here
    // the same value without the /32.
    EXPECT_EQ(router.data.value(QStringLiteral("remote_ip")).toString(), "10.0.0.3");
    // The id is the serial in a normal form: hx:1 becomes HX_1, with capitals and with the colon
    // replaced by an underscore. A lookup with the raw serial would not find this document.
    const auto serial = waitTask(docs().get(QStringLiteral("router_serials/HX_1")));
    ASSERT_TRUE(serial.exists);
    EXPECT_EQ(serial.data.value(QStringLiteral("router_id")).toString(), "ra");
    EXPECT_EQ(denied([&] {
                  waitTask(docs().update(QStringLiteral("routers/ra"), {{"allowed_ip", "10.0.0.9/32"}}));
              }),
              codes::kPermissionDenied);
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("routers/r2"), {{"shop_id", "A"}, {"allowed_ip", "10.0.0.2/32"}}));
              }),
              codes::kPermissionDenied);
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("router_serials/X"), {{"router_id", "r"}}));
              }),
              codes::kPermissionDenied);
    waitTask(docs().update(QStringLiteral("routers/ra"), {{"name", "renamed"}, {"sale_tracking_enabled", true}}));

    waitTask(docs().remove(QStringLiteral("routers/ra")));
    // Dropping the index entry is done by a trigger after the removal returns, so the check below
    // needs the event loop to run first.
    qm::test::drainEvents();
    EXPECT_FALSE(waitTask(docs().get(QStringLiteral("router_serials/HX_1"))).exists);
    waitTask(docs().set(QStringLiteral("routers/rc"),
                        {{"shop_id", "A"}, {"allowed_ip", "0.0.0.0"}, {"remote_ip", "0.0.0.0"}}));
    qm::test::drainEvents();
    EXPECT_EQ(waitTask(docs().get(QStringLiteral("routers/rc"))).data.value(QStringLiteral("allowed_ip")).toString(),
              "10.0.0.3/32")
        << "a freed address is reused";

    // The probe documents of the write probe are open to any signed-in account.
    waitTask(docs().set(QStringLiteral("routers/qm-write-probe"), {{"name", "probe"}}));
    // The probe can be both created and removed although it names no shop. For other ids a router
    // without a reachable shop is closed, as the sale test with routers/nowhere shows.
    waitTask(docs().remove(QStringLiteral("routers/qm-write-probe")));
}

// Admins may change each other's standing but not that of the account in owner_id. The owner's
// document and its place in allowed_users are protected from an admin, and the owner itself cannot
// ban or disable its own entry.
TEST_F(EmbeddedRules, TheOwnerCannotBeRemovedDemotedDisabledOrBannedByAnAdmin) {
    as(QStringLiteral("owner@a.test"));
    const QString ownerDoc = QStringLiteral("shops/A/users/") + ownerA;
    // The fixture leaves the owner without a member document, so one is written here for the admin
    // to attack. Without it the updates would be tried on an absent document.
    waitTask(
        docs().set(ownerDoc, {{"uid", ownerA}, {"email", "owner@a.test"}, {"role", "admin"}, {"is_banned", false}}));
    waitTask(docs().update(QStringLiteral("shops/A/users/") + member, {{"role", "admin"}}));

    as(QStringLiteral("member@a.test")); // now an admin
    // Ordered by the fields that carry standing: role, both ban keys, permissions, hidden screens
    // and allowance. The last two cases remove access by another way, by deleting the document or
    // by taking the owner off the shop's list.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"ban",
         [&] {
             waitTask(docs().update(ownerDoc, {{"role", "disabled"}, {"is_banned", true}}));
         }},
        {"older ban key",
         [&] {
             waitTask(docs().update(ownerDoc, {{"is_banned", FieldValue::deleteField()}, {"isBanned", true}}));
         }},
        {"disable",
         [&] {
             waitTask(docs().update(ownerDoc, {{"role", "disabled"}}));
         }},
        {"demote",
         [&] {
             waitTask(docs().update(ownerDoc, {{"role", "user"}}));
         }},
        {"permissions",
         [&] {
             waitTask(docs().update(ownerDoc, {{"permissions", QVariantList{}}}));
         }},
        {"hidden screens",
         [&] {
             waitTask(docs().update(ownerDoc, {{"hidden_screens", QVariantList{"vouchers.virtual"}}}));
         }},
        {"allowance",
         [&] {
             waitTask(docs().update(ownerDoc, {{"voucher_credit", 0}}));
         }},
        {"remove the member document", [&] { waitTask(docs().remove(ownerDoc)); }},
        {"remove from the shop's accounts",
         [&] {
             waitTask(docs().update(QStringLiteral("shops/A"), {{"allowed_users", FieldValue::arrayRemove({ownerA})}}));
         }},
    };
    for (const auto& [what, fn] : refused) EXPECT_EQ(denied(fn), codes::kPermissionDenied) << what;
    // Proves that the admin can write this document at all, so the refusals above come from the
    // fields involved and not from a lack of access.
    waitTask(docs().update(ownerDoc, {{"name", "The owner"}})); // not a standing field

    // Not even the owner locks itself out.
    as(QStringLiteral("owner@a.test"));
    EXPECT_EQ(denied([&] { waitTask(docs().update(ownerDoc, {{"is_banned", true}})); }), codes::kPermissionDenied);
    // Written with blanks and a capital to make sure the role is brought to a normal form before
    // it is judged, as with " Admin " in the test of a member's own standing.
    EXPECT_EQ(denied([&] { waitTask(docs().update(ownerDoc, {{"role", " Disabled "}})); }), codes::kPermissionDenied);
    // Lowering the role is accepted from the owner although an admin could not do it above. It
    // takes nothing away, since the rights come from owner_id, whereas a ban or "disabled" would
    // lock the account out.
    waitTask(docs().update(ownerDoc, {{"role", "user"}})); // still the owner, with every permission
    EXPECT_TRUE(waitTask(docs().get(QStringLiteral("routers/ra"))).exists);
}

// The rules read these fields to decide access, so a value of the wrong type could be read as
// something it is not. The writer is the owner, who may change all of them, which leaves the type
// as the only reason for a refusal.
TEST_F(EmbeddedRules, MemberAndShopFieldsKeepTheirTypes) {
    as(QStringLiteral("owner@a.test"));
    const QString mine = QStringLiteral("shops/A/users/") + member;
    // The permissions list is checked entry by entry: one number among the strings is enough to
    // refuse it. A ban must be a real boolean, because the text "true" would depend on how a
    // reader converts it.
    const std::vector<std::pair<const char*, QVariantMap>> mistyped = {
        {"role as a list", {{"role", QVariantList{"admin"}}}},
        {"role as a number", {{"role", 1}}},
        {"role as a map", {{"role", QVariantMap{{"admin", true}}}}},
        {"ban as text", {{"is_banned", "true"}}},
        {"permissions as text", {{"permissions", "router.admin"}}},
        {"permissions holding a number", {{"permissions", QVariantList{"voucher.print", 3}}}},
        {"blocked plans as a list", {{"blocked_plans", QVariantList{"p"}}}},
        {"allowance as a list", {{"voucher_credit", QVariantList{5}}}},
    };
    for (const auto& [what, fields] : mistyped)
        EXPECT_EQ(denied([&, &fields = fields] { waitTask(docs().update(mine, fields)); }), codes::kPermissionDenied)
            << what;
    // The id is a correct one but stands alone instead of in a list. Stored that way, the field
    // that all membership checks rely on would no longer be a list.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().update(QStringLiteral("shops/A"), {{"allowed_users", ownerA}}));
              }),
              codes::kPermissionDenied);
    // The tolerated forms: an allowance may be a number written as text, and the ban may be null.
    // A stricter type check would refuse documents of this shape.
    waitTask(docs().update(mine,
                           {{"role", "admin"}, {"voucher_credit", "25"}, {"is_banned", QVariant::fromValue(nullptr)}}));
}

// A role of "disabled" shuts the member out like a ban, although its id is still in allowed_users
// and no ban key is set. Only its own member document can still be read, and not changed back.
TEST_F(EmbeddedRules, ADisabledMemberHoldsNoAccessToTheShopsRouters) {
    as(QStringLiteral("owner@a.test"));
    const QString mine = QStringLiteral("shops/A/users/") + member;
    waitTask(docs().update(mine, {{"role", "disabled"}}));
    as(QStringLiteral("member@a.test"));
    EXPECT_TRUE(waitTask(docs().get(mine)).exists) << "its own member document stays readable";
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"read the router", [&] { waitTask(docs().get(QStringLiteral("routers/ra"))); }},
        {"query the routers",
         [&] { waitTask(docs().query(Query(QStringLiteral("routers")).whereEqual("shop_id", "A"))); }},
        {"write the router",
         [&] {
             waitTask(docs().update(QStringLiteral("routers/ra"), {{"name", "x"}}));
         }},
        {"write a sale",
         [&] {
             // Shop and e-mail are both correct, so an active member could store this very record.
             // Nothing but the role is left to refuse it.
             waitTask(docs().set(QStringLiteral("routers/ra/sales/1"),
                                 {{"shop_id", "A"}, {"creator_email", "member@a.test"}}));
         }},
        {"read the shop", [&] { waitTask(docs().get(QStringLiteral("shops/A"))); }},
        {"re-enable itself",
         [&] {
             waitTask(docs().update(mine, {{"role", "user"}}));
         }},
    };
    for (const auto& [what, fn] : refused) EXPECT_EQ(denied(fn), codes::kPermissionDenied) << what;
}

// Profiles are readable by their own account and by an admin of a shop that account belongs to.
// Others can be found only through a lookup by e-mail that returns at most one document, and only
// by an admin.
TEST_F(EmbeddedRules, AProfileIsForItsAccountAndTheAdminsOfItsShops) {
    const QString stranger = newAccount(QStringLiteral("stranger@c.test"));
    // Sign-up left the stranger signed in, so this is an account writing its own profile, which is
    // accepted. The member does the same just below.
    waitTask(docs().set(QStringLiteral("users/") + stranger, {{"uid", stranger}, {"email", "stranger@c.test"}}));
    as(QStringLiteral("member@a.test"));
    waitTask(docs().set(QStringLiteral("users/") + member, {{"uid", member}, {"email", "member@a.test"}}));
    // One query object is used for both accounts, so the different answers for the member and for
    // the owner come from their standing and not from the query.
    const Query lookup = Query(QStringLiteral("users")).whereEqual("email", "stranger@c.test").limit(1);
    const std::vector<std::pair<const char*, std::function<void()>>> refusedToMember = {
        {"read another profile", [&] { waitTask(docs().get(QStringLiteral("users/") + stranger)); }},
        {"pre-create a profile",
         [&] {
             // The owner of B has no profile yet, so this would be a creation and not a change.
             // Filling in another account's profile in advance is refused as well.
             waitTask(docs().set(QStringLiteral("users/") + ownerB, {{"uid", ownerB}}));
         }},
        {"overwrite a profile",
         [&] {
             waitTask(docs().set(QStringLiteral("users/") + stranger, {{"name", "x"}}));
         }},
        {"look an account up without being an admin", [&] { waitTask(docs().query(lookup)); }},
    };
    for (const auto& [what, fn] : refusedToMember) EXPECT_EQ(denied(fn), codes::kPermissionDenied) << what;

    as(QStringLiteral("owner@a.test"));
    EXPECT_TRUE(waitTask(docs().get(QStringLiteral("users/") + member)).exists) << "a member of the owner's shop";
    EXPECT_EQ(waitTask(docs().query(lookup)).size(), 1) << "the invite's lookup";
    // The same document the lookup has just returned is refused when it is read by its id: the
    // stranger belongs to no shop of this owner, and the permission to look up does not carry over
    // to direct reads.
    EXPECT_EQ(denied([&] { waitTask(docs().get(QStringLiteral("users/") + stranger)); }), codes::kPermissionDenied);
    // Only the limit of 1 is missing compared with the lookup above. The rule goes by the shape of
    // the query, so a caller must state the limit even when a single match is expected.
    EXPECT_EQ(
        denied([&] { waitTask(docs().query(Query(QStringLiteral("users")).whereEqual("email", "stranger@c.test"))); }),
        codes::kPermissionDenied)
        << "a lookup returns one document at most";
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("users/") + stranger + "x", {{"uid", stranger + "x"}}));
              }),
              codes::kPermissionDenied)
        << "the profile of an account that is no member";

    // A staff account the admin adds: listed first, then its profile.
    const QString staff = QStringLiteral("staffuid1");
    // The order is required: creating the profile of an account outside the owner's shops is
    // refused just above, so the id must be in allowed_users before the profile is written.
    waitTask(docs().update(QStringLiteral("shops/A"), {{"allowed_users", FieldValue::arrayUnion({staff})}}));
    // The uid inside the document must equal the id in its path; otherwise an admin could store a
    // profile that claims to be someone else's.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("users/") + staff, {{"uid", "someone-else"}}));
              }),
              codes::kPermissionDenied);
    waitTask(docs().set(QStringLiteral("users/") + staff, {{"uid", staff}, {"email", "staff@a.test"}}));
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("users/") + staff, {{"uid", staff}, {"name", "again"}}));
              }),
              codes::kPermissionDenied)
        << "created once";
}

// An account without an invite may still ask whether one exists, as long as the query is limited
// to its own e-mail. An empty result is the normal answer; any wider question about the member
// list is refused.
TEST_F(EmbeddedRules, AStrangerReadsOnlyItsOwnEntriesOfAShopsMemberList) {
    const QString stranger = newAccount(QStringLiteral("stranger@c.test"));
    Q_UNUSED(stranger);
    const Query mine = Query(QStringLiteral("shops/A/users")).whereEqual("email", "stranger@c.test");
    EXPECT_TRUE(waitTask(docs().query(mine)).empty());
    // The status filter alone is refused because it would return the invites of other people. The
    // join attempt uses the stranger's own id and e-mail with the lowest role, and fails because
    // no invite stands behind it.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"the shop", [&] { waitTask(docs().get(QStringLiteral("shops/A"))); }},
        {"the whole list", [&] { waitTask(docs().query(Query(QStringLiteral("shops/A/users")))); }},
        {"a member by e-mail",
         [&] { waitTask(docs().query(Query(QStringLiteral("shops/A/users")).whereEqual("email", "member@a.test"))); }},
        {"a member by id", [&] { waitTask(docs().get(QStringLiteral("shops/A/users/") + member)); }},
        {"pending invites of another address",
         [&] { waitTask(docs().query(Query(QStringLiteral("shops/A/users")).whereEqual("status", "pending"))); }},
        {"join",
         [&] {
             waitTask(docs().set(QStringLiteral("shops/A/users/") + stranger,
                                 {{"email", "stranger@c.test"}, {"role", "user"}}));
         }},
    };
    for (const auto& [what, fn] : refused) EXPECT_EQ(denied(fn), codes::kPermissionDenied) << what;
}

// A collection group query gathers sales from below all routers, so the path cannot show whose
// they are. The query must name the reader's shop, and each document found must also lie under a
// router of that shop.
TEST_F(EmbeddedRules, AGroupReadNamesTheReadersShopAndNeverReturnsAnothers) {
    // The reports' reads: the member holds sales.view.
    waitTask(docs().update(QStringLiteral("shops/A/users/") + member,
                           {{"permissions", QVariantList{"voucher.create", "sales.view"}}}));
    waitTask(docs().set(QStringLiteral("routers/ra/sales/1"), {{"shop_id", "A"}, {"creator_email", "owner@a.test"}}));
    as(QStringLiteral("owner@b.test"));
    waitTask(docs().set(QStringLiteral("routers/rb/sales/2"), {{"shop_id", "B"}, {"creator_email", "owner@b.test"}}));
    // A document of shop B that claims shop A's id is still B's (the rules refuse
    // writing one now; an older store may hold one).
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("routers/rb/sales/3"),
                                      {{"shop_id", "A"}, {"creator_email", "owner@b.test"}}));
              }),
              codes::kPermissionDenied);
    cloud->embeddedDocuments().commitTrusted(
        WriteBatch().set(QStringLiteral("routers/rb/sales/3"), {{"shop_id", "A"}, {"creator_email", "owner@b.test"}}));
    as(QStringLiteral("member@a.test"));
    // Without a shop filter the query would cover every shop, and with "B" it names one the member
    // is not in. Both are refused for what they ask, whatever the store holds.
    const std::vector<std::pair<const char*, Query>> refused = {
        {"no shop named", Query::collectionGroup(QStringLiteral("sales"))},
        {"another shop", Query::collectionGroup(QStringLiteral("sales")).whereEqual("shop_id", "B")},
    };
    for (const auto& [what, q] : refused)
        EXPECT_EQ(denied([&, &q = q] { waitTask(docs().query(q)); }), codes::kPermissionDenied) << what;
    // The filter is correct, but rb/sales/3 matches it and lies under a router of B. The whole
    // read is refused instead of leaving the row out, so a stray document shows up as an error.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().query(Query::collectionGroup(QStringLiteral("sales")).whereEqual("shop_id", "A")));
              }),
              codes::kPermissionDenied)
        << "a document of another shop in the answer refuses the read";
    const Query shopA = Query::collectionGroup(QStringLiteral("sales")).whereEqual("shop_id", "A");
    // These two hand over documents one at a time instead of returning a complete result, so the
    // check of each document's real shop has to be present on their path as well.
    const std::vector<std::pair<const char*, std::function<void()>>> rowByRow = {
        {"row by row", [&] { waitTask(docs().forEach(shopA, [](const FoundDocument&) {})); }},
        {"stored rows",
         [&] {
             waitTask(docs().forEachStored(
                 shopA, [](const StoredRow&) {}, [](const FoundDocument&) {}));
         }},
    };
    for (const auto& [what, read] : rowByRow) EXPECT_EQ(denied(read), codes::kPermissionDenied) << what;
    as(QStringLiteral("owner@b.test"));
    // Sale records are never removed by a member: the cloud itself takes the stray one away.
    cloud->embeddedDocuments().commitTrusted(WriteBatch().remove(QStringLiteral("routers/rb/sales/3")));
    as(QStringLiteral("member@a.test"));
    const auto mine =
        waitTask(docs().query(Query::collectionGroup(QStringLiteral("sales")).whereEqual("shop_id", "A")));
    // With the stray record gone the same query succeeds. The one result is the sale under ra;
    // rb/sales/2 names B and does not match the filter.
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.docs[0].path, "routers/ra/sales/1");
}

// Checks two separate things: that no request passes without a signed-in account, and that the
// files on disk hold passwords only in hashed form.
TEST_F(EmbeddedRules, NothingWithoutASignedInAccountAndNoPasswordInTheStore) {
    waitTask(acc().signOut());
    EXPECT_EQ(denied([&] { waitTask(docs().get(QStringLiteral("shops/A"))); }), codes::kPermissionDenied);
    EXPECT_EQ(denied([&] { waitTask(docs().query(Query(QStringLiteral("shops")))); }), codes::kPermissionDenied);
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("shops/Z"), {{"owner_id", ""}}));
              }),
              codes::kPermissionDenied);

    // Releases the store before its files are read, so that they are examined as a closed store
    // leaves them. Nothing after this line may use docs() or acc().
    cloud.reset();
    QByteArray bytes;
    // Reads each file in the directory and not just c.sqlite, because SQLite can keep data in
    // companion files next to the database.
    for (const auto& name : QDir(dir.path()).entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes += f.readAll();
    }
    // Without this an empty read would satisfy the search for the password below. The search for
    // the hash prefix has a similar role: it shows that stored credentials really are among the
    // bytes examined.
    EXPECT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains("pass-word")) << "a password was stored in the clear";
    EXPECT_TRUE(bytes.contains("pbkdf2-sha256$"));
}

// A sale is written once, by the member whose e-mail it carries, and is then fixed for everybody
// including the owner. Voucher uses are stricter still, since no account may write them at all.
TEST_F(EmbeddedRules, SaleRecordsBelongToTheirCreatorAndAreNeverChangedOrRemoved) {
    as(QStringLiteral("owner@a.test"));
    waitTask(docs().set(QStringLiteral("routers/ra/sales/10"), {{"shop_id", "A"}, {"creator_email", "owner@a.test"}}));
    as(QStringLiteral("member@a.test"));
    // The capitals differ from the address the account signed up with, yet the record is accepted,
    // so the comparison of e-mails ignores case. The count of 3 is the value the end of the test
    // looks for.
    waitTask(docs().set(QStringLiteral("routers/ra/sales/11"),
                        {{"shop_id", "A"}, {"count", 3}, {"creator_email", "Member@A.test"}}));
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"changing its own record",
         [&] {
             waitTask(docs().set(QStringLiteral("routers/ra/sales/11"), {{"count", 0}}, true));
         }},
        {"another member's e-mail",
         [&] {
             // Sale 12 does not exist, so this is a creation, and the e-mail is the only reason
             // left to refuse it. The case after it does the same with a null e-mail, which must
             // not count as a match.
             waitTask(docs().set(QStringLiteral("routers/ra/sales/12"), {{"creator_email", "owner@a.test"}}));
         }},
        {"no e-mail",
         [&] {
             waitTask(docs().set(QStringLiteral("routers/ra/sales/12"), {{"creator_email", QVariant()}}));
         }},
        {"taking over the owner's record",
         [&] {
             waitTask(docs().set(QStringLiteral("routers/ra/sales/10"), {{"creator_email", "member@a.test"}}));
         }},
        {"giving its own record away",
         [&] {
             waitTask(docs().update(QStringLiteral("routers/ra/sales/11"), {{"creator_email", "owner@a.test"}}));
         }},
        {"removing its own record", [&] { waitTask(docs().remove(QStringLiteral("routers/ra/sales/11"))); }},
        {"a router of no shop",
         [&] {
             // There is no such router, so no shop can be found for the record. An unknown shop
             // leads to a refusal and not to an open write.
             waitTask(docs().set(QStringLiteral("routers/nowhere/sales/1"), {{"creator_email", "member@a.test"}}));
         }},
        {"a voucher use",
         [&] {
             waitTask(docs().set(QStringLiteral("routers/ra/voucher_usage/u1"), {{"creator_email", "member@a.test"}}));
         }},
    };
    for (const auto& [what, fn] : refused) EXPECT_EQ(denied(fn), codes::kPermissionDenied) << what;
    as(QStringLiteral("owner@a.test"));
    EXPECT_EQ(denied([&] { waitTask(docs().remove(QStringLiteral("routers/ra/sales/10"))); }), codes::kPermissionDenied)
        << "not even the owner removes a sale";
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("routers/ra/voucher_usage/u1"), {{"shop_id", "A"}}));
              }),
              codes::kPermissionDenied)
        << "voucher uses come from the relay";
    // The count is still the 3 that was first written, so the refused merge with 0 and the other
    // attempts changed nothing.
    EXPECT_EQ(waitTask(docs().get(QStringLiteral("routers/ra/sales/11"))).data.value("count").toInt(), 3);
}

// Report counters form a one-way tally: a report starts with all of them at zero, and afterwards a
// counter may rise or stay but not fall or disappear. Removing the report and starting over is
// closed as well.
TEST_F(EmbeddedRules, ReportCountersStartAtZeroAndOnlyRise) {
    as(QStringLiteral("member@a.test"));
    const QString path = QStringLiteral("shops/A/reports/day");
    waitTask(docs().set(path, reportAtZero()));
    waitTask(docs().update(path, {{"printed", FieldValue::increment(qint64(10))}}));
    // An increment of 0 leaves the counter where it is and is accepted, so the rule is "not lower
    // than before" and not "strictly higher".
    waitTask(docs().update(path, {{"virtual", FieldValue::increment(qint64(0))}}));
    auto withCounter = [](const char* field, QVariant value) {
        QVariantMap m = reportAtZero();
        m.insert(QString::fromLatin1(field), value);
        return m;
    };
    // Five of the six counters are left. A report without one of them could not be held to the
    // rule later, as there would be no earlier value to compare with.
    QVariantMap missing = reportAtZero();
    missing.remove(QStringLiteral("virtual_total"));
    // The creation cases all use the id x. Since each is refused, x stays absent and the next case
    // is again judged as a new report and not as a change.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"made above 0", [&] { waitTask(docs().set(QStringLiteral("shops/A/reports/x"), withCounter("printed", 5))); }},
        {"made below 0", [&] { waitTask(docs().set(QStringLiteral("shops/A/reports/x"), withCounter("used", -1))); }},
        {"made without a counter", [&] { waitTask(docs().set(QStringLiteral("shops/A/reports/x"), missing)); }},
        {"a counter as text",
         [&] { waitTask(docs().set(QStringLiteral("shops/A/reports/x"), withCounter("total", "0"))); }},
        {"lowered",
         [&] {
             waitTask(docs().update(path, {{"printed", FieldValue::increment(qint64(-1))}}));
         }},
        {"reset", [&] { waitTask(docs().set(path, reportAtZero())); }},
        {"a counter removed",
         [&] {
             waitTask(docs().update(path, {{"printed", FieldValue::deleteField()}}));
         }},
        {"removed", [&] { waitTask(docs().remove(path)); }},
    };
    for (const auto& [what, fn] : refused) EXPECT_EQ(denied(fn), codes::kPermissionDenied) << what;
    EXPECT_EQ(waitTask(docs().get(path)).data.value("printed").toInt(), 10);
}

// Two permissions are taken apart here: router.admin decides who may change sale_tracking_enabled,
// and sales.view decides who may read sales and voucher uses across routers. The member's list is
// changed step by step and each step is followed by fresh attempts.
TEST_F(EmbeddedRules, OnlyRouterAdminsSwitchSaleTrackingAndReportsNeedSalesView) {
    // Names shop A in the query, because a group read without a shop is refused for that reason
    // alone and would say nothing about permissions.
    const auto groupRead = [&](const char* group) {
        return denied([&] {
            waitTask(docs().query(Query::collectionGroup(QString::fromLatin1(group)).whereEqual("shop_id", "A")));
        });
    };
    as(QStringLiteral("member@a.test")); // holds voucher.create only
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("routers/ra"), {{"sale_tracking_enabled", true}}, true));
              }),
              codes::kPermissionDenied);
    waitTask(docs().update(QStringLiteral("routers/ra"), {{"name", "front"}})); // other fields stay open
    EXPECT_EQ(groupRead("sales"), codes::kPermissionDenied);
    EXPECT_EQ(groupRead("voucher_usage"), codes::kPermissionDenied);
    // Creating a router is a different path from changing one. If only changes were checked, a
    // member could get a tracked router simply by making a new one.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("routers/rm"),
                                      {{"shop_id", "A"}, {"allowed_ip", "0.0.0.0"}, {"sale_tracking_enabled", true}}));
              }),
              codes::kPermissionDenied)
        << "nor on a new router";

    as(QStringLiteral("owner@a.test"));
    waitTask(docs().update(QStringLiteral("routers/ra"), {{"sale_tracking_enabled", true}}));
    // Replaces the list instead of adding to it, so voucher.create is gone and both results below
    // come from these two entries alone.
    waitTask(docs().update(QStringLiteral("shops/A/users/") + member,
                           {{"permissions", QVariantList{"router.admin", "sales.view"}}}));
    as(QStringLiteral("member@a.test"));
    waitTask(docs().update(QStringLiteral("routers/ra"), {{"sale_tracking_enabled", false}}));
    EXPECT_EQ(groupRead("sales"), QStringLiteral("<none>"));
    EXPECT_EQ(groupRead("voucher_usage"), QStringLiteral("<none>"));

    // No stored list: the default permissions, sales.view among them; an empty list grants nothing.
    as(QStringLiteral("owner@a.test"));
    waitTask(docs().update(QStringLiteral("shops/A/users/") + member, {{"permissions", FieldValue::deleteField()}}));
    as(QStringLiteral("member@a.test"));
    EXPECT_EQ(groupRead("sales"), QStringLiteral("<none>"));
    as(QStringLiteral("owner@a.test"));
    // An empty list and an absent one are opposites here: the absent list of the step before gave
    // the defaults and allowed the read, while this one grants nothing.
    waitTask(docs().update(QStringLiteral("shops/A/users/") + member, {{"permissions", QVariantList{}}}));
    as(QStringLiteral("member@a.test"));
    EXPECT_EQ(groupRead("sales"), codes::kPermissionDenied);
    EXPECT_EQ(denied([&] {
                  waitTask(docs().update(QStringLiteral("routers/ra"), {{"sale_tracking_enabled", true}}));
              }),
              codes::kPermissionDenied);
}

// Traffic records come from trusted commits only. Members of the router's shop may read them, and
// no account, not even the owner, may write or remove them. The switch for tracking sits on the
// router document and needs router.admin.
TEST_F(EmbeddedRules, MembersReadUsageRecordsNobodyWritesThemAndOnlyRouterAdminsSwitchTracking) {
    // Prepared for both shops, so that the refused read of rb further down concerns a document
    // that exists and cannot be mistaken for a missing one.
    WriteBatch relay;
    relay.set(QStringLiteral("routers/ra/traffic_daily/2026-03-07"), {{"day", "2026-03-07"}, {"rx", 10}});
    relay.set(QStringLiteral("routers/ra/traffic_hourly/2026-03-07T05"), {{"hour", "2026-03-07T05"}, {"rx", 1}});
    relay.set(QStringLiteral("routers/ra/traffic_meta/cursor"), {{"wan", QVariantList{"ether1"}}});
    relay.set(QStringLiteral("routers/rb/traffic_daily/2026-03-07"), {{"day", "2026-03-07"}, {"rx", 20}});
    cloud->embeddedDocuments().commitTrusted(relay);

    as(QStringLiteral("member@a.test")); // holds voucher.create only
    // The days are text, and the range works because dates written as year, month and day sort in
    // calendar order. The query names one router by its path, so unlike a group read it needs
    // neither a shop filter nor sales.view.
    const auto days = waitTask(docs().query(Query(QStringLiteral("routers/ra/traffic_daily"))
                                                .whereBetween("day", "2026-03-01", "2026-03-31")
                                                .orderBy("day")));
    EXPECT_EQ(days.size(), 1);
    EXPECT_TRUE(waitTask(docs().get(QStringLiteral("routers/ra/traffic_meta/cursor"))).exists);
    EXPECT_EQ(denied([&] { waitTask(docs().get(QStringLiteral("routers/rb/traffic_daily/2026-03-07"))); }),
              codes::kPermissionDenied)
        << "another shop's router";
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("routers/ra/traffic_meta/cursor"), {{"wan", 1}}, true));
              }),
              codes::kPermissionDenied);
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("routers/ra/traffic_daily/2026-03-07"), {{"rx", 99}}, true));
              }),
              codes::kPermissionDenied);
    EXPECT_EQ(denied([&] {
                  waitTask(docs().update(QStringLiteral("routers/ra"), {{"traffic_tracking_enabled", true}}));
              }),
              codes::kPermissionDenied);

    as(QStringLiteral("owner@a.test"));
    EXPECT_EQ(denied([&] { waitTask(docs().remove(QStringLiteral("routers/ra/traffic_hourly/2026-03-07T05"))); }),
              codes::kPermissionDenied)
        << "not even an admin changes a usage record";
    waitTask(docs().set(QStringLiteral("routers/ra"), {{"traffic_tracking_enabled", true}}, true));
    EXPECT_TRUE(waitTask(docs().get(QStringLiteral("routers/ra"))).data.value("traffic_tracking_enabled").toBool());
    EXPECT_EQ(denied([&] {
                  waitTask(
                      docs().set(QStringLiteral("routers/rm"),
                                 {{"shop_id", "A"}, {"allowed_ip", "0.0.0.0"}, {"traffic_tracking_enabled", true}}));
              }),
              QStringLiteral("<none>"))
        << "an admin may set it on a new router";
    waitTask(docs().update(QStringLiteral("shops/A/users/") + member, {{"permissions", QVariantList{"router.admin"}}}));
    as(QStringLiteral("member@a.test"));
    waitTask(docs().update(QStringLiteral("routers/ra"), {{"traffic_tracking_enabled", false}}));
    // The member now holds router.admin and has just switched tracking off, yet the records stay
    // closed to it. That permission covers the switch and not the data.
    EXPECT_EQ(denied([&] {
                  waitTask(docs().set(QStringLiteral("routers/ra/traffic_hourly/2026-03-07T06"), {{"rx", 1}}));
              }),
              codes::kPermissionDenied);
}

} // namespace
} // namespace qm::cloudtest

namespace qm::cloudtest {
namespace {

// The shop and member documents the rules read are kept between reads; a
// change to either, by this program or another on the same file, decides the
// very next read, and so does the change back.
TEST_F(EmbeddedRules, AChangeOfStandingDecidesTheVeryNextRead) {
    // A second store on the same file stands in for another program. Its writes do not pass
    // through the first store, which has to notice them by itself when it next reads.
    EmbeddedCloud other(EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, kTestIterations});
    const QString mine = QStringLiteral("shops/A/users/") + member;
    // Read while the owner of A is still signed in from SetUp. These copies are what each change
    // is undone with, so they must be taken before the first one is made.
    const QVariantMap memberDoc = waitTask(docs().get(mine)).data;
    const QVariantMap shopDoc = waitTask(docs().get(QStringLiteral("shops/A"))).data;
    QVariantMap offTheList = shopDoc;
    offTheList.insert(QStringLiteral("allowed_users"), QVariantList{ownerA});
    // Each change comes with the commit that reverses it. The way back sets whole documents
    // instead of updating them, so that added fields such as is_banned are gone again and the next
    // round starts from the same state.
    struct Change {
        const char* what;
        WriteBatch take;
        WriteBatch giveBack;
    };
    const std::vector<Change> changes = {
        {"banned", WriteBatch().update(mine, {{"is_banned", true}}), WriteBatch().set(mine, memberDoc)},
        {"disabled", WriteBatch().update(mine, {{"role", "disabled"}}), WriteBatch().set(mine, memberDoc)},
        {"off the list without a member document", WriteBatch().set(QStringLiteral("shops/A"), offTheList).remove(mine),
         WriteBatch().set(QStringLiteral("shops/A"), shopDoc).set(mine, memberDoc)},
    };
    // One entry for each way of reading, since each of them has to consult the current standing. A
    // single one that still used an older copy would show up here by name.
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"query", [&] { waitTask(docs().query(Query(QStringLiteral("shops/A/reports")))); }},
        {"row by row",
         [&] {
             waitTask(docs().forEach(Query(QStringLiteral("shops/A/reports")).whereEqual("router_id", "ra"),
                                     [](const FoundDocument&) {}));
         }},
        {"stored rows",
         [&] {
             waitTask(docs().forEachStored(
                 Query(QStringLiteral("shops/A/reports")).whereEqual("router_id", "ra"), [](const StoredRow&) {},
                 [](const FoundDocument&) {}));
         }},
        {"get", [&] { waitTask(docs().get(QStringLiteral("shops/A/reports/r1"))); }},
        {"routers", [&] { waitTask(docs().query(Query(QStringLiteral("routers")).whereEqual("shop_id", "A"))); }},
    };
    as(QStringLiteral("member@a.test"));
    for (const bool elsewhere : {false, true}) {
        // The reads go through the fixture's store in both rounds; only the writer changes. In the
        // first round the store sees its own commit, in the second the change reaches it through
        // the file alone.
        EmbeddedDocumentStore& writer = elsewhere ? other.embeddedDocuments() : cloud->embeddedDocuments();
        for (const auto& change : changes) {
            for (const auto& [what, read] : reads) {
                // The same expectations run for 2 writers, 3 changes and 5 reads, 30 combinations
                // in all, so a failure needs this text to say which one it was.
                SCOPED_TRACE(std::string(change.what) + ", " + what + (elsewhere ? ", another program" : ""));
                // More than a check of the starting state: this read lets the store keep the shop
                // and member documents, so the refusal that follows proves that the kept copies
                // were not used again.
                EXPECT_EQ(denied(read), QStringLiteral("<none>")) << "before";
                writer.commitTrusted(change.take);
                EXPECT_EQ(denied(read), codes::kPermissionDenied);
                writer.commitTrusted(change.giveBack);
                // The opposite direction matters as much: a refusal must not be remembered either.
                // No waiting or draining happens between the commit and this read, so the new
                // standing has to count at once.
                EXPECT_EQ(denied(read), QStringLiteral("<none>")) << "given back";
            }
        }
    }
}

} // namespace
} // namespace qm::cloudtest
