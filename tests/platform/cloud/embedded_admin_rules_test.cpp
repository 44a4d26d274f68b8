// Shop administration under the embedded cloud's rules: what a member cannot
// do to the shop's team, the support account, and the account functions.

#include "platform/cloud/embedded/embedded_accounts.h"
#include "platform/cloud/support_account.h"
#include "tests/platform/cloud/cloud_test_support.h"

namespace qm::cloudtest {
namespace {

class AdminRules : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<EmbeddedCloud> cloud = std::make_shared<EmbeddedCloud>(
        EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, kTestIterations});
    QString owner, admin, member, other, support;

    DocumentStore& docs() { return cloud->documents(); }
    CloudFunctions& fn() { return cloud->functions(); }
    void as(const QString& email) {
        waitTask(cloud->accounts().signOut());
        waitTask(cloud->accounts().signIn(email, QStringLiteral("pass-word")));
    }
    QString account(const QString& email) {
        waitTask(cloud->accounts().signOut());
        return waitTask(cloud->accounts().signUp(email, QStringLiteral("pass-word"))).uid;
    }
    static QString doc(const QString& uid) { return QStringLiteral("shops/S/users/") + uid; }

    void SetUp() override {
        admin = account(QStringLiteral("admin@s.test"));
        member = account(QStringLiteral("member@s.test"));
        other = account(QStringLiteral("other@s.test"));
        support = account(kSupportAccountEmail);
        owner = account(QStringLiteral("owner@s.test"));
        waitTask(docs().set(QStringLiteral("shops/S"),
                            {{"owner_id", owner}, {"allowed_users", QVariantList{owner, admin, member, other}}}));
        waitTask(docs().set(doc(owner), {{"role", "admin"}, {"email", "owner@s.test"}}));
        waitTask(docs().set(doc(admin), {{"role", "admin"}, {"email", "admin@s.test"}}));
        for (const auto& [uid, email] :
             {std::pair{member, QStringLiteral("member@s.test")}, std::pair{other, QStringLiteral("other@s.test")}}) {
            waitTask(docs().set(doc(uid), {{"role", "user"},
                                           {"email", email},
                                           {"is_banned", false},
                                           {"voucher_credit", 100},
                                           {"permissions", QVariantList{"voucher.create", "accounts.manage"}},
                                           {"blocked_plans", QVariantMap{{"r1", QVariantList{"Day"}}}}}));
        }
        // The operator's support account joined by the cloud itself.
        cloud->embeddedDocuments().commitTrusted(
            WriteBatch()
                .update(QStringLiteral("shops/S"), {{"allowed_users", FieldValue::arrayUnion({support})}})
                .set(doc(support), {{"role", "admin"}, {"email", kSupportAccountEmail}}));
    }
};

TEST_F(AdminRules, AMemberCannotChangeTheTeamOrItsOwnStandingDirectly) {
    as(QStringLiteral("member@s.test"));
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"raise its own role",
         [&] {
             waitTask(docs().update(doc(member), {{"role", "admin"}}));
         }},
        {"more permissions",
         [&] {
             waitTask(docs().update(doc(member), {{"permissions", QVariantList{"router.admin"}}}));
         }},
        {"hide no screen",
         [&] {
             waitTask(docs().update(doc(member), {{"hidden_screens", QVariantList{"vouchers.virtual"}}}));
         }},
        {"its router's plan list dropped",
         [&] {
             waitTask(docs().update(doc(member), {{"blocked_plans.r1", FieldValue::deleteField()}}));
         }},
        {"every plan list dropped",
         [&] {
             waitTask(docs().update(doc(member), {{"blocked_plans", FieldValue::deleteField()}}));
         }},
        {"allowance raised",
         [&] {
             waitTask(docs().update(doc(member), {{"voucher_credit", 1000}}));
         }},
        {"no limit",
         [&] {
             waitTask(docs().update(doc(member), {{"voucher_credit", FieldValue::deleteField()}}));
         }},
        {"ban another",
         [&] {
             waitTask(docs().update(doc(other), {{"role", "disabled"}, {"is_banned", true}}));
         }},
        {"promote another",
         [&] {
             waitTask(docs().update(doc(other), {{"role", "admin"}}));
         }},
        {"another's permissions",
         [&] {
             waitTask(docs().update(doc(other), {{"permissions", QVariantList{}}}));
         }},
        {"another's allowance",
         [&] {
             waitTask(docs().update(doc(other), {{"voucher_credit", 5}}));
         }},
        {"remove another", [&] { waitTask(docs().remove(doc(other))); }},
        {"add a member",
         [&] {
             waitTask(docs().set(doc("x1"), {{"role", "admin"}, {"email", "x@s.test"}, {"status", "pending"}}));
         }},
        {"grant access",
         [&] {
             waitTask(docs().update(QStringLiteral("shops/S"), {{"allowed_users", FieldValue::arrayUnion({"x1"})}}));
         }},
        {"take access",
         [&] {
             waitTask(docs().update(QStringLiteral("shops/S"), {{"allowed_users", FieldValue::arrayRemove({other})}}));
         }},
        {"invite",
         [&] {
             waitTask(
                 docs().update(QStringLiteral("shops/S"), {{"pending_invites", FieldValue::arrayUnion({"y@s.test"})}}));
         }},
        {"a refund it was never reserved",
         [&] {
             WriteBatch b;
             b.update(doc(member), {{"voucher_credit", 130}})
                 .set(doc(member) + "/credit_log/r1", {{"kind", "refund"}, {"delta", 30}, {"batch_id", "1700"}});
             waitTask(docs().commit(b));
         }},
        {"another's allowance log", [&] { waitTask(docs().query(Query(doc(other) + QStringLiteral("/credit_log")))); }},
        {"look up accounts", [&] { waitTask(fn().findAccountByEmail("S", "other@s.test")); }},
        {"remove an account", [&] { waitTask(fn().deleteOrphanAccount("S", other)); }},
    };
    for (const auto& [what, f] : refused) {
        const QString code = codeOf(f);
        EXPECT_TRUE(code == codes::kPermissionDenied || code == QLatin1String("not-admin"))
            << what << ": " << code.toStdString();
    }
    const auto mine = waitTask(docs().get(doc(member))).data;
    EXPECT_EQ(mine.value("role").toString(), "user");
    EXPECT_EQ(mine.value("voucher_credit").toInt(), 100);
    EXPECT_EQ(mine.value("blocked_plans").toMap().value("r1").toList(), (QVariantList{"Day"}));
}

TEST_F(AdminRules, TheSupportAccountIsRemovedByTheOwnerAloneAndChangedByNobody) {
    as(QStringLiteral("admin@s.test"));
    EXPECT_TRUE(waitTask(docs().get(doc(support))).exists) << "admins see it";
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"demote",
         [&] {
             waitTask(docs().update(doc(support), {{"role", "user"}}));
         }},
        {"ban",
         [&] {
             waitTask(docs().update(doc(support), {{"is_banned", true}, {"role", "disabled"}}));
         }},
        {"permissions",
         [&] {
             waitTask(docs().update(doc(support), {{"permissions", QVariantList{}}}));
         }},
        {"remove", [&] { waitTask(docs().remove(doc(support))); }},
        {"take its access",
         [&] {
             waitTask(
                 docs().update(QStringLiteral("shops/S"), {{"allowed_users", FieldValue::arrayRemove({support})}}));
         }},
        {"a second support member",
         [&] {
             waitTask(docs().set(doc("sx"), {{"role", "user"}, {"email", " Support@Quillmeade.app "}}));
         }},
    };
    for (const auto& [what, f] : refused) EXPECT_EQ(codeOf(f), codes::kPermissionDenied) << what;
    as(QStringLiteral("owner@s.test"));
    EXPECT_EQ(codeOf([&] {
                  waitTask(docs().update(doc(support), {{"role", "user"}}));
              }),
              codes::kPermissionDenied)
        << "not even the owner changes it";
    WriteBatch remove;
    remove.update(QStringLiteral("shops/S"), {{"allowed_users", FieldValue::arrayRemove({support})}})
        .remove(doc(support));
    waitTask(docs().commit(remove));
    EXPECT_FALSE(waitTask(docs().get(doc(support))).exists);
}

TEST_F(AdminRules, AnAdminFindsAnAccountByItsAddressAndRemovesOnlyAnOrphanItMade) {
    // An account of its own that is in no shop (yet).
    const QString loner = account(QStringLiteral("loner@x.test"));
    as(QStringLiteral("admin@s.test"));
    const auto found = waitTask(fn().findAccountByEmail("S", "  Other@S.test "));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uid, other);
    EXPECT_FALSE(waitTask(fn().findAccountByEmail("S", "nobody@s.test")));
    EXPECT_EQ(codeOf([&] { waitTask(fn().findAccountByEmail("T", "other@s.test")); }), "not-found");

    const auto orphan = waitTask(cloud->accounts().createAccount("new@s.test", "pass-word")).uid;
    EXPECT_EQ(codeOf([&] { waitTask(fn().deleteOrphanAccount("S", other)); }), "not-orphan");
    EXPECT_EQ(codeOf([&] { waitTask(fn().deleteOrphanAccount("S", owner)); }), "not-orphan");
    EXPECT_EQ(codeOf([&] { waitTask(fn().deleteOrphanAccount("S", loner)); }), "not-orphan")
        << "found by its address, but not made by this admin";
    waitTask(fn().deleteOrphanAccount("S", orphan));
    EXPECT_FALSE(cloud->embeddedAccounts().accountByUid(orphan));
    EXPECT_TRUE(cloud->embeddedAccounts().accountByUid(other));
    EXPECT_TRUE(cloud->embeddedAccounts().accountByUid(loner));
}

} // namespace
} // namespace qm::cloudtest
