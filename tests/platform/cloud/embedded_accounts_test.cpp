// Accounts, functions and durability of the embedded cloud.

#include "tests/platform/cloud/cloud_test_support.h"
#include "tests/support/fake_clock.h"

#include "platform/cloud/embedded/embedded_accounts.h"
#include "platform/cloud/embedded/embedded_database.h"
#include "platform/cloud/embedded/embedded_services.h"
#include "platform/cloud/embedded/password_hash.h"
#include "platform/cloud/embedded/store_key.h"
#include "core/utils/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>

namespace qm::cloudtest {
namespace {

class EmbeddedAccountsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeClock clock;
    QString file() const { return dir.filePath(QStringLiteral("c.sqlite")); }
    std::shared_ptr<EmbeddedCloud> open() {
        return std::make_shared<EmbeddedCloud>(EmbeddedCloud::Options{file(), &clock, kTestIterations});
    }
};

TEST_F(EmbeddedAccountsTest, SignUpSignInAndTheErrorCodesThePartsTestFor) {
    auto cloud = open();
    auto& acc = cloud->accounts();
    QSignalSpy changed(&acc, &Accounts::userChanged);
    const auto user = waitTask(acc.signUp(QStringLiteral("  Staff@Shop.Test "), QStringLiteral("secret1")));
    EXPECT_EQ(user.email, "staff@shop.test");
    EXPECT_EQ(acc.currentUser()->uid, user.uid);
    waitTask(acc.updateDisplayName(QStringLiteral("Staff One")));
    waitTask(acc.signOut());
    EXPECT_FALSE(acc.currentUser());
    EXPECT_EQ(changed.count(), 2);

    struct Case {
        const char* what;
        std::function<void()> call;
        QString code;
    };
    const std::vector<Case> cases = {
        {"wrong password", [&] { waitTask(acc.signIn(QStringLiteral("staff@shop.test"), QStringLiteral("wrong!!"))); },
         authcodes::kInvalidCredential},
        {"unknown address",
         [&] { waitTask(acc.signIn(QStringLiteral("nobody@shop.test"), QStringLiteral("secret1"))); },
         authcodes::kInvalidCredential},
        {"address taken, in another case",
         [&] { waitTask(acc.signUp(QStringLiteral("STAFF@shop.test"), QStringLiteral("secret2"))); },
         authcodes::kEmailAlreadyInUse},
        {"short password", [&] { waitTask(acc.signUp(QStringLiteral("new@shop.test"), QStringLiteral("12345"))); },
         authcodes::kWeakPassword},
        {"not an address", [&] { waitTask(acc.signIn(QStringLiteral("staff"), QStringLiteral("secret1"))); },
         authcodes::kInvalidEmail},
        {"token while signed out", [&] { waitTask(acc.idToken()); }, authcodes::kNoCurrentUser},
    };
    for (const auto& c : cases) EXPECT_EQ(codeOf(c.call), c.code) << c.what;
    try {
        waitTask(acc.signIn(QStringLiteral("staff@shop.test"), QStringLiteral("wrong!!")));
    } catch (const CloudException& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("[firebase_auth/invalid-credential] ")))
            << e.message().toStdString();
    }

    const auto back = waitTask(acc.signIn(QStringLiteral("STAFF@shop.test"), QStringLiteral("secret1")));
    EXPECT_EQ(back.uid, user.uid);
    EXPECT_EQ(back.displayName, "Staff One");
    EXPECT_FALSE(waitTask(acc.idToken()).isEmpty());
    waitTask(acc.sendPasswordResetEmail(QStringLiteral("nobody@shop.test"))); // no hint whether it exists
}

TEST_F(EmbeddedAccountsTest, PasswordsAreSaltedSlowHashes) {
    const QString a = hashPassword(QStringLiteral("same"), 1000);
    const QString b = hashPassword(QStringLiteral("same"), 1000);
    EXPECT_NE(a, b) << "a fresh salt for every hash";
    EXPECT_TRUE(a.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
    EXPECT_TRUE(verifyPassword(QStringLiteral("same"), a));
    EXPECT_FALSE(verifyPassword(QStringLiteral("Same"), a));
    EXPECT_FALSE(verifyPassword(QStringLiteral("same"), QStringLiteral("plain")));
    EXPECT_GE(kDefaultPbkdf2Iterations, 310000);
}

TEST_F(EmbeddedAccountsTest, RepeatedFailuresAreSlowedDown) {
    auto cloud = open();
    auto& acc = cloud->accounts();
    waitTask(acc.signUp(QStringLiteral("a@shop.test"), QStringLiteral("secret1")));
    waitTask(acc.signOut());
    for (int i = 0; i < EmbeddedAccounts::kMaxFailedSignIns; ++i) {
        EXPECT_EQ(codeOf([&] { waitTask(acc.signIn(QStringLiteral("a@shop.test"), QStringLiteral("bad-one"))); }),
                  authcodes::kInvalidCredential);
    }
    EXPECT_EQ(codeOf([&] { waitTask(acc.signIn(QStringLiteral("a@shop.test"), QStringLiteral("secret1"))); }),
              authcodes::kTooManyRequests);
    clock.advance(std::chrono::milliseconds(EmbeddedAccounts::kFailureWindowMs + 1));
    waitTask(acc.signIn(QStringLiteral("a@shop.test"), QStringLiteral("secret1")));
}

TEST_F(EmbeddedAccountsTest, TheSignInIsKeptAcrossRunsUntilSignOut) {
    QString uid;
    {
        auto cloud = open();
        uid = waitTask(cloud->accounts().signUp(QStringLiteral("keep@shop.test"), QStringLiteral("secret1"))).uid;
        waitTask(cloud->documents().set(QStringLiteral("users/") + uid, {{"uid", uid}}));
    }
    {
        auto cloud = open();
        ASSERT_TRUE(cloud->accounts().currentUser());
        EXPECT_EQ(cloud->accounts().currentUser()->uid, uid);
        EXPECT_TRUE(waitTask(cloud->documents().get(QStringLiteral("users/") + uid)).exists)
            << "the restored account passes the rules";
        EXPECT_EQ(cloud->database().schemaVersion(), EmbeddedDatabase::latestSchemaVersion());
        waitTask(cloud->accounts().signOut());
    }
    auto cloud = open();
    EXPECT_FALSE(cloud->accounts().currentUser());
}

class EmbeddedStaffPassword : public EmbeddedAccountsTest {
protected:
    std::shared_ptr<EmbeddedCloud> cloud = open();
    QString owner, admin, staff, other, banned;
    QString signUp(const QString& email) {
        waitTask(cloud->accounts().signOut());
        return waitTask(cloud->accounts().signUp(email, QStringLiteral("old-pass"))).uid;
    }
    void SetUp() override {
        staff = signUp(QStringLiteral("staff@s.test"));
        other = signUp(QStringLiteral("other@s.test"));
        banned = signUp(QStringLiteral("banned@s.test"));
        admin = signUp(QStringLiteral("admin@s.test"));
        owner = signUp(QStringLiteral("owner@s.test"));
        auto& d = cloud->documents();
        waitTask(d.set(QStringLiteral("shops/S"),
                       {{"owner_id", owner}, {"allowed_users", QVariantList{owner, admin, staff, other, banned}}}));
        waitTask(d.set(QStringLiteral("shops/S/users/") + admin, {{"role", "admin"}}));
        waitTask(d.set(QStringLiteral("shops/S/users/") + staff, {{"role", "user"}}));
        waitTask(d.set(QStringLiteral("shops/S/users/") + other, {{"role", "user"}}));
        waitTask(d.set(QStringLiteral("shops/S/users/") + banned, {{"role", "user"}, {"is_banned", true}}));
        waitTask(
            d.set(QStringLiteral("shops/T"), {{"owner_id", owner}, {"allowed_users", QVariantList{owner, other}}}));
    }
    void as(const QString& email) {
        waitTask(cloud->accounts().signOut());
        waitTask(cloud->accounts().signIn(email, QStringLiteral("old-pass")));
    }
};

TEST_F(EmbeddedStaffPassword, RefusalsCarryTheReasonsTheClientShows) {
    auto& f = cloud->functions();
    struct Case {
        const char* what;
        const char* caller;
        QString uid;
        QString password;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"own account", "owner@s.test", owner, "new-pass", "self"},
        {"plain staff calling", "staff@s.test", other, "new-pass", "not-admin"},
        {"an admin's password", "owner@s.test", admin, "new-pass", "not-plain-staff"},
        {"a banned member", "owner@s.test", banned, "new-pass", "not-plain-staff"},
        {"works in another shop", "admin@s.test", other, "new-pass", "other-shop"},
        {"too short", "owner@s.test", staff, "12345", "invalid-argument"},
        {"blank at the edge", "owner@s.test", staff, " new-pass", "invalid-argument"},
        {"a path for a uid", "owner@s.test", staff + "/credit_log/x", "new-pass", "invalid-argument"},
    };
    for (const auto& c : cases) {
        as(QString::fromLatin1(c.caller));
        EXPECT_EQ(codeOf([&] { waitTask(f.setStaffPassword(QStringLiteral("S"), c.uid, c.password)); }), c.reason)
            << c.what;
    }
    waitTask(cloud->accounts().signOut());
    EXPECT_EQ(codeOf([&] { waitTask(f.setStaffPassword(QStringLiteral("S"), staff, QStringLiteral("new-pass"))); }),
              QStringLiteral("unauthenticated"));
}

// A shop the member owns, or works in by its member document alone, is
// another shop too: its password is not this shop's admin's to set.
TEST_F(EmbeddedStaffPassword, AnotherShopCountsByOwnershipAndByMemberDocument) {
    const QString third = signUp(QStringLiteral("third@s.test"));
    auto& store = cloud->embeddedDocuments();
    store.commitTrusted(WriteBatch()
                            .update(QStringLiteral("shops/S"), {{"allowed_users", FieldValue::arrayUnion({third})}})
                            .set(QStringLiteral("shops/S/users/") + third, {{"role", "user"}})
                            .set(QStringLiteral("shops/U"), {{"owner_id", staff}})
                            .set(QStringLiteral("shops/V"), {{"owner_id", owner}})
                            .set(QStringLiteral("shops/V/users/") + third, {{"uid", third}, {"role", "user"}, {"status", "active"}}));
    as(QStringLiteral("admin@s.test"));
    const std::vector<std::pair<const char*, QString>> cases = {{"owns shop U", staff},
                                                                {"a member of shop V", third}};
    for (const auto& [what, uid] : cases) {
        EXPECT_EQ(codeOf([&, &uid = uid] {
                      waitTask(cloud->functions().setStaffPassword(QStringLiteral("S"), uid, QStringLiteral("new-pass")));
                  }),
                  QStringLiteral("other-shop"))
            << what;
    }
    waitTask(cloud->accounts().signOut());
    waitTask(cloud->accounts().signIn(QStringLiteral("staff@s.test"), QStringLiteral("old-pass")));
}

TEST_F(EmbeddedStaffPassword, AnAdminSetsAStaffPasswordAndEndsItsSessions) {
    as(QStringLiteral("admin@s.test"));
    waitTask(cloud->functions().setStaffPassword(QStringLiteral("S"), staff, QStringLiteral("brand-new")));
    waitTask(cloud->accounts().signOut());
    EXPECT_EQ(
        codeOf([&] { waitTask(cloud->accounts().signIn(QStringLiteral("staff@s.test"), QStringLiteral("old-pass"))); }),
        authcodes::kInvalidCredential);
    waitTask(cloud->accounts().signIn(QStringLiteral("staff@s.test"), QStringLiteral("brand-new")));
}

TEST_F(EmbeddedStaffPassword, TunnelAddressesComeFromTheTunnelNetworkOncePerRouter) {
    as(QStringLiteral("owner@s.test"));
    auto& f = cloud->functions();
    auto& fx = static_cast<EmbeddedFunctions&>(f);
    waitTask(cloud->documents().set(QStringLiteral("routers/r1"), {{"shop_id", "S"}}));
    EXPECT_EQ(waitTask(f.assignTunnelAddress(QStringLiteral("r1"))), "10.0.0.2/32");
    EXPECT_EQ(waitTask(f.assignTunnelAddress(QStringLiteral("r1"))), "10.0.0.2/32") << "a router keeps its address";
    qm::test::drainEvents();
    EXPECT_EQ(waitTask(cloud->documents().get(QStringLiteral("routers/r1")))
                  .data.value(QStringLiteral("allowed_ip"))
                  .toString(),
              "10.0.0.2/32");
    EXPECT_EQ(codeOf([&] { waitTask(f.assignTunnelAddress(QStringLiteral("nope"))); }), QStringLiteral("not-found"));
    EXPECT_EQ(codeOf([&] { fx.assignTunnelAddressTrusted(QStringLiteral("r1/sales/x")); }),
              QStringLiteral("invalid-argument"));

    // Fill the network up to its last host address, 10.0.7.254.
    {
        auto& db = cloud->database();
        EmbeddedDatabase::Tx tx(db);
        for (quint32 a = EmbeddedFunctions::firstTunnelAddress() + 1; a < EmbeddedFunctions::lastTunnelAddress(); ++a) {
            db.exec(QStringLiteral("INSERT INTO tunnel_addresses(address, router_id) VALUES(?, ?)"),
                    {qint64(a), QStringLiteral("x%1").arg(a)});
        }
        tx.commit();
    }
    waitTask(cloud->documents().set(QStringLiteral("routers/last"), {{"shop_id", "S"}}));
    qm::test::drainEvents();
    EXPECT_EQ(waitTask(cloud->documents().get(QStringLiteral("routers/last")))
                  .data.value(QStringLiteral("allowed_ip"))
                  .toString(),
              "10.0.7.254/32");
    waitTask(cloud->documents().set(QStringLiteral("routers/full"), {{"shop_id", "S"}}));
    EXPECT_EQ(codeOf([&] { fx.assignTunnelAddressTrusted(QStringLiteral("full")); }),
              QStringLiteral("resource-exhausted"));
}

// --- durability: a process killed in the middle of a batch ---

const char* const kChildEnv = "QM_CLOUD_CRASH_CHILD";
constexpr int kBatchSize = 200;

QVariantMap row(int batch, int i) { return {{"batch", batch}, {"i", i}, {"payload", QString(64, QLatin1Char('x'))}}; }

TEST(EmbeddedDurability, ChildWriterKilledMidBatch) {
    const QString file = qEnvironmentVariable(kChildEnv);
    if (file.isEmpty()) GTEST_SKIP() << "run by EmbeddedDurability.KillMidBatchLeavesAllOrNothing";
    EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, kTestIterations});
    auto& docs = cloud.embeddedDocuments();
    WriteBatch first;
    for (int i = 0; i < kBatchSize; ++i) first.set(QStringLiteral("shops/S/rows/a%1").arg(i), row(1, i));
    docs.commitTrusted(first);
    docs.setRowHookForTests([](int index) {
        if (index == kBatchSize / 2) std::raise(SIGKILL);
    });
    WriteBatch second;
    for (int i = 0; i < kBatchSize; ++i) second.set(QStringLiteral("shops/S/rows/b%1").arg(i), row(2, i));
    second.update(QStringLiteral("shops/S/rows/a0"), {{"touched", true}});
    docs.commitTrusted(second);
    FAIL() << "the writer should have been killed";
}

TEST(EmbeddedDurability, KillMidBatchLeavesAllOrNothing) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.sqlite"));
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), file);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=EmbeddedDurability.ChildWriterKilledMidBatch")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(qm::test::spinUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

    EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, kTestIterations});
    auto& docs = cloud.embeddedDocuments();
    const auto first = docs.queryTrusted(Query(QStringLiteral("shops/S/rows")).whereEqual("batch", 1));
    const auto second = docs.queryTrusted(Query(QStringLiteral("shops/S/rows")).whereEqual("batch", 2));
    EXPECT_EQ(first.size(), kBatchSize);
    EXPECT_EQ(second.size(), 0) << "half a batch survived the kill";
    EXPECT_FALSE(docs.readTrusted(QStringLiteral("shops/S/rows/a0"))->contains("touched"));
    // The store is whole and takes writes again.
    docs.commitTrusted(WriteBatch().set(QStringLiteral("shops/S/rows/c0"), row(3, 0)));
    EXPECT_EQ(docs.queryTrusted(Query(QStringLiteral("shops/S/rows"))).size(), kBatchSize + 1);
    auto check = cloud.database().exec(QStringLiteral("PRAGMA integrity_check"));
    ASSERT_TRUE(check.next());
    EXPECT_EQ(check.value(0).toString(), "ok");
}

} // namespace
} // namespace qm::cloudtest

namespace qm::cloudtest {
namespace {

TEST(EmbeddedOpen, AnUnreadableStoreIsReportedThenSetAsideAndANewOneMadeWhenAsked) {
    QTemporaryDir dir;
    AppPaths::setAppSupportDirOverride(dir.path());
    const QString file = EmbeddedCloud::defaultFilePath();
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a')); // not a database
    }
    // The store's key in a file of the test's own: under a session bus the default key would go to the
    // user's credential store, or wait on a keyring nobody can unlock.
    const auto key = std::make_shared<FileStoreKey>(dir.filePath(QStringLiteral("store.key")));
    EXPECT_EQ(codeOf([&key] { EmbeddedCloud::openDefault(key); }), codes::kDataLoss);
    EXPECT_FALSE(Cloud::hasInstance());
    EmbeddedCloud::replaceDamagedDefault(EmbeddedCloud::asidePathFor(file, QDateTime::currentDateTime()), false, key);
    Cloud& cloud = Cloud::instance();
    EXPECT_FALSE(cloud.accounts().currentUser());
    waitTask(cloud.accounts().signUp(QStringLiteral("new@shop.test"), QStringLiteral("secret1")));
    const QStringList aside = QDir(QFileInfo(file).absolutePath())
                                  .entryList({QStringLiteral("quillmeade_cloud.sqlite.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(QFileInfo(file).absolutePath() + QLatin1Char('/') + aside[0]).size(), 4096);
    Cloud::resetInstance();
    AppPaths::setAppSupportDirOverride(QString());
}

} // namespace
} // namespace qm::cloudtest
