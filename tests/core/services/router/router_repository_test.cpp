/*
 * Runs RouterRepository against an in-memory cloud: a test seeds server documents, runs a
 * repository task through capture, then reads the stored document or the task's error. The
 * fixture's shop id is read through a lambda, so a test can take the shop away after the
 * repository is built. The last test leaves the repository aside and stores a router through the
 * preferences service, which is shared by the process and so is reset before and after.
 */
#include "core/services/router/router_repository.h"
#include "tests/support/fake_clock.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/stored_router.h"
#include "core/utils/clock.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qm;
using qm::test::capture;

namespace {

// Gives a task without a result the value true, so that capture can hold it as a
// TaskOutcome<bool>. When the inner task throws, the co_return is never reached and the outcome
// carries the error instead.
QCoro::Task<bool> voidDoneRepo(QCoro::Task<> t) {
    co_await std::move(t);
    co_return true;
}

class RouterRepositoryTest : public ::testing::Test {
protected:
    // Expects the task to be finished as soon as capture returns, but does not look at its error;
    // a caller that cares checks the returned outcome.
    std::shared_ptr<test::TaskOutcome<bool>> runVoid(QCoro::Task<> t) {
        auto out = capture(voidDoneRepo(std::move(t)));
        EXPECT_TRUE(out->done);
        return out;
    }
    // The result of serverDoc is dereferenced unchecked, so the document must have been seeded
    // first.
    QVariantMap doc(const QString& id) { return *cloud.memoryDocuments().serverDoc(QStringLiteral("routers/") + id); }

    // Members are built in this order: the cloud takes the clock, and the repository takes both,
    // so the clock has to stay first.
    FakeClock clock;
    cloud::InMemoryCloud cloud{clock};
    std::optional<QString> shop = QStringLiteral("shop1");
    // The lambda looks at shop on each call, which is why shop.reset() in a test takes effect on
    // this same repository.
    RouterRepository repo{cloud.documents(), clock, [this] { return shop; }};
};

TEST(RouterSerialKey, TrimsUpperCasesAndReplacesOtherCharacters) {
    // The outer spaces go, the colon becomes an underscore, and the dot, underscore and hyphen
    // stay.
    EXPECT_EQ(RouterRepository::serialKey(QStringLiteral("  hx9:k1.a_b-c ")), QStringLiteral("HX9_K1.A_B-C"));
    // A slash has to be replaced because the key is used as a document id, where it would split
    // the path.
    EXPECT_EQ(RouterRepository::serialKey(QStringLiteral("a/b c")), QStringLiteral("A_B_C"));
}

TEST_F(RouterRepositoryTest, SettingsUpdateKeepsABlankNameAndDeletesABlankShopName) {
    cloud.memoryDocuments().serverSet(
        QStringLiteral("routers/r1"),
        {{QStringLiteral("name"), QStringLiteral("Front")}, {QStringLiteral("shop_name"), QStringLiteral("Old")}});
    // Both texts are only spaces, yet they end differently: the name keeps its stored "Front",
    // while shop_name is removed from the document.
    auto out = runVoid(repo.updateRouterSettings(QStringLiteral("r1"), {.routerIp = QStringLiteral("10.0.0.1"),
                                                                        .username = QStringLiteral("api"),
                                                                        .password = QStringLiteral("pw"),
                                                                        .name = QStringLiteral("   "),
                                                                        .shopName = QStringLiteral("  ")}));
    ASSERT_FALSE(out->error) << out->errorText().toStdString();
    const QVariantMap d = doc(QStringLiteral("r1"));
    EXPECT_EQ(d.value(QStringLiteral("name")).toString(), QStringLiteral("Front"));
    EXPECT_FALSE(d.contains(QStringLiteral("shop_name")));
    EXPECT_EQ(d.value(QStringLiteral("router_ip")).toString(), QStringLiteral("10.0.0.1"));
}

TEST_F(RouterRepositoryTest, HoldRemovesEntryCheckAndLockoutOnDeletesTheField) {
    cloud.memoryDocuments().serverSet(
        QStringLiteral("routers/r1"),
        {{QStringLiteral("entry_checked"), QVariantMap{{QStringLiteral("app"), QStringLiteral("1.0")}}},
         {QStringLiteral("lockout_enabled"), false}});
    // The empty hold goes first, since setting a real one removes entry_checked and would leave
    // nothing to observe.
    runVoid(repo.updateUpgradeHold(QStringLiteral("r1"), std::nullopt));
    EXPECT_TRUE(doc(QStringLiteral("r1")).contains(QStringLiteral("entry_checked")));
    runVoid(repo.updateUpgradeHold(QStringLiteral("r1"),
                                   UpgradeHold{QStringLiteral("t"), QStringLiteral("me"), QStringLiteral("2")}));
    EXPECT_FALSE(doc(QStringLiteral("r1")).contains(QStringLiteral("entry_checked")));
    EXPECT_TRUE(doc(QStringLiteral("r1")).contains(QStringLiteral("upgrade_hold")));
    // Enabled is stored as the absence of the field, which agrees with the default of true that
    // readRouterFlags gives for a router without a document.
    runVoid(repo.updateLockoutEnabled(QStringLiteral("r1"), true));
    EXPECT_FALSE(doc(QStringLiteral("r1")).contains(QStringLiteral("lockout_enabled")));
}

TEST_F(RouterRepositoryTest, CredentialsUpdateStampsTheChangeOnlyWhenAsked) {
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"),
                                      {{QStringLiteral("name"), QStringLiteral("Front")}});
    // The first update passes false and must leave no stamp behind, so the stamp found later can
    // only come from the second.
    runVoid(repo.updateRouterCredentials(QStringLiteral("r1"), QStringLiteral("api"), QStringLiteral("p1"), false));
    EXPECT_FALSE(doc(QStringLiteral("r1")).contains(QStringLiteral("password_changed_at")));
    runVoid(repo.updateRouterCredentials(QStringLiteral("r1"), QStringLiteral("api"), QStringLiteral("p2"), true));
    EXPECT_EQ(doc(QStringLiteral("r1")).value(QStringLiteral("password")).toString(), QStringLiteral("p2"));
    // The ending Z marks the stored text as a UTC time.
    EXPECT_TRUE(
        doc(QStringLiteral("r1")).value(QStringLiteral("password_changed_at")).toString().endsWith(QLatin1Char('Z')));
}

TEST_F(RouterRepositoryTest, FlagsOfADeletedRouterAreDefaultsAndLeaveTheCacheAlone) {
    // No document exists under this id; the read still yields a value instead of failing.
    auto flags = capture(repo.readRouterFlags(QStringLiteral("gone")));
    ASSERT_TRUE(flags->value);
    EXPECT_FALSE(flags->value->hold);
    EXPECT_TRUE(flags->value->lockoutEnabled);
    EXPECT_TRUE(repo.statusPageCache().isEmpty());

    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"),
                                      {{QStringLiteral("lockout_enabled"), false},
                                       {QStringLiteral("status_page"), true},
                                       {QStringLiteral("status_page_contact"), QStringLiteral(" 09 ")}});
    // Reading an existing router also fills the cache under its id, with the contact trimmed from
    // " 09 " to "09".
    flags = capture(repo.readRouterFlags(QStringLiteral("r1")));
    EXPECT_FALSE(flags->value->lockoutEnabled);
    EXPECT_EQ(repo.statusPageCache().value(QStringLiteral("r1")).contact, QStringLiteral("09"));
    EXPECT_TRUE(repo.statusPageCache().value(QStringLiteral("r1")).on);
}

TEST_F(RouterRepositoryTest, ListFailsOfflineAndWithoutAShop) {
    cloud.memoryDocuments().setOffline(true);
    auto offline = capture(repo.getRouters());
    ASSERT_TRUE(offline->done);
    EXPECT_TRUE(offline->error);
    // Back online before the shop is dropped, so each failure has a single cause.
    cloud.memoryDocuments().setOffline(false);
    shop.reset();
    auto noShop = capture(repo.getRouters());
    EXPECT_EQ(noShop->errorText(), QStringLiteral("Shop ID not found"));
    auto add = capture(repo.addRouter(RouterModel{}));
    EXPECT_EQ(add->errorText(), QStringLiteral("Shop ID not found in SharedPrefs"));
}

TEST_F(RouterRepositoryTest, DuplicateCheckRefusesARegisteredSerial) {
    cloud.memoryDocuments().serverSet(QStringLiteral("shops/shop1"),
                                      {{QStringLiteral("name"), QStringLiteral("Shop")}});
    cloud.memoryDocuments().serverSet(QStringLiteral("router_serials/HX9_K1"),
                                      {{QStringLiteral("router_id"), QStringLiteral("r1")}});
    // The serial is turned into its key before the lookup: " hx9:k1" finds the document HX9_K1.
    auto taken = capture(voidDoneRepo(repo.checkCanAddRouter(QStringLiteral(" hx9:k1"))));
    EXPECT_EQ(taken->errorText(), QStringLiteral("This router is already registered."));
    EXPECT_EQ(failureKindOf(taken->error), FailureKind::alreadyExists);
    // A blank serial passes the check without an error.
    auto blank = capture(voidDoneRepo(repo.checkCanAddRouter(QStringLiteral("   "))));
    EXPECT_FALSE(blank->error);
    auto fresh = capture(voidDoneRepo(repo.checkCanAddRouter(QStringLiteral("NEW1"))));
    EXPECT_FALSE(fresh->error);
}

TEST(PrefsRouterDeviceCopyTest, SecretsStayOutOfThePreferencesFile) {
    QTemporaryDir dir;
    // Drops whatever service an earlier test in the process left behind.
    SharedPrefsService::resetForTests();
    auto creds = std::make_shared<InMemoryCredentialStore>();
    const QString file = dir.filePath(QStringLiteral("prefs.json"));
    test::run(voidDoneRepo(SharedPrefsService::initWith(file, creds)));
    RouterModel r;
    r.id = QStringLiteral("r1");
    r.password = QStringLiteral("TopSecret9");
    r.privateKey = QStringLiteral("PrivKey0");
    r.mode = ChannelMode::local;
    r.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0));
    PrefsRouterDeviceCopy copy;
    test::run(voidDoneRepo(copy.store(r)));
    // The raw bytes are searched, so a secret under any field name would be found.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("TopSecret9"));
    EXPECT_FALSE(text.contains("PrivKey0"));
    const auto back = copy.read(QDateTime::currentDateTime());
    ASSERT_TRUE(back);
    // Both secrets return although the file does not hold their text.
    EXPECT_EQ(back->password, QStringLiteral("TopSecret9"));
    EXPECT_EQ(back->privateKey, QStringLiteral("PrivKey0"));
    test::run(voidDoneRepo(copy.clear()));
    EXPECT_FALSE(copy.read(QDateTime::currentDateTime()));
    SharedPrefsService::resetForTests();
}

} // namespace
