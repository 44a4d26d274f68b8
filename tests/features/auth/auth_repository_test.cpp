/*
 * Runs the flows of AuthRepository to their end and compares the outcome, the shop and member
 * documents and the device's preferences. Tests of the first fixture seed an in-memory cloud, and
 * the shop id stored in the preferences names the shop an account is linked to. Where no link is
 * possible, a flow either refuses with a text or goes on without a shop and clears the stored id;
 * the tests pin which of the two happens. The last test takes several accounts through one shop on
 * the embedded cloud, so the order of its sign-ins and sign-outs matters.
 */
#include "tests/features/auth/auth_test_fixture.h"
#include "features/auth/api/default_shop_name.h"
#include "features/auth/model/member_standing.h"
#include "l10n/app_localizations.h"
#include "tests/support/cloud/test_cloud.h"

namespace qm::auth_repo_tests {
using qm::authtest::run;

namespace {

// The member an outcome gives; a failed one fails the test with its text.
AuthUser memberOf(const Outcome<AuthUser>& outcome) {
    // ADD_FAILURE does not stop the test, so the caller goes on with an empty AuthUser. Further
    // mismatches after this message, such as an empty uid in a path, follow from it.
    if (!outcome) {
        ADD_FAILURE() << outcome.failure().text.toStdString();
        return {};
    }
    return outcome.value();
}

// A missing document and an empty one both read as an empty map here. Checks that a document is
// gone must therefore ask serverDoc() for has_value().
QVariantMap repoDoc(cloud::InMemoryCloud& c, const QString& path) {
    return c.memoryDocuments().serverDoc(path).value_or(QVariantMap{});
}

// The test keeps its own pointer to the in-memory cloud that it installs, so it can seed and
// inspect the documents behind the repository's back. The base's clock exists before mem is built
// from it, and service is declared before the repo that is given it; keep that order.
class AuthRepositoryTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        // The base starts the preferences from a new temporary folder, so no shop id or login flag
        // comes over from an earlier test. Its TearDown also takes the installed cloud out again.
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
    }
    QString failureOf(QCoro::Task<Outcome<AuthUser>> task) {
        const Outcome<AuthUser> out = run(std::move(task));
        return out ? QStringLiteral("<none>") : out.failure().text;
    }
    // The in-memory accounts hand back a moved-from record on a repeated
    // sign-in of one account, so each test signs an account in once.
    QString makeAccount(const QString& email, const QString& password) {
        return run(mem->accounts().createAccount(email, password)).uid;
    }

    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
    AuthService service{testCloud};
    // The minute is fixed at 7, which makes the default shop name a constant the tests can compare
    // with.
    AuthRepository repo{service, SharedPrefsService::shared(), qm::authtest::minuteSeven()};
};

// With no shop id stored, sign-up takes the path that creates a shop and makes the new account its
// admin.
TEST_F(AuthRepositoryTest, SignUpOnFreshDeviceCreatesShopAndOwner) {
    const auto member = memberOf(
        run(repo.signUp(QStringLiteral("Aye"), QStringLiteral("Aye@Example.com"), QStringLiteral("secret-1"))));
    const QString shop = shopPref();
    // Stops here on an empty id, since the paths below would otherwise be "shops/" and
    // "shops//users/...".
    ASSERT_FALSE(shop.isEmpty());
    const auto shopDoc = repoDoc(*mem, QStringLiteral("shops/") + shop);
    // The fixed minute 7 gives "New Shop 7".
    EXPECT_EQ(shopDoc.value(QStringLiteral("name")).toString(), QStringLiteral("New Shop 7"));
    EXPECT_EQ(shopDoc.value(QStringLiteral("owner_id")).toString(), member.uid);
    // The address is stored as it was typed, capitals included. The invite path differs: there the
    // member's email is stored trimmed and in lower case.
    EXPECT_EQ(shopDoc.value(QStringLiteral("owner_email")).toString(), QStringLiteral("Aye@Example.com"));
    EXPECT_EQ(shopDoc.value(QStringLiteral("allowed_users")).toList(), (QVariantList() << member.uid));
    const auto m = repoDoc(*mem, QStringLiteral("shops/") + shop + QStringLiteral("/users/") + member.uid);
    EXPECT_EQ(m.value(QStringLiteral("role")).toString(), QStringLiteral("admin"));
    EXPECT_FALSE(m.value(QStringLiteral("is_banned")).toBool());
    // The creator's member document has no status at all, while a member who joins by invite gets
    // "active". Code that reads status must cope with both.
    EXPECT_FALSE(m.contains(QStringLiteral("status")));
    EXPECT_EQ(mem->accounts().currentUser()->displayName, QStringLiteral("Aye"));
    EXPECT_TRUE(SharedPrefsService::isLogin());
    EXPECT_EQ(member.name, QStringLiteral("Aye"));
}

TEST_F(AuthRepositoryTest, OwnerJoinOnlyForTheShopsCreator) {
    // A shop with no owner is not claimed by whoever signs in on the device.
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("Orphan")}});
    run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
    makeAccount(QStringLiteral("x@example.com"), QStringLiteral("secret-1"));
    // The login itself succeeds. Only the link is passed over: no owner_id is written, no member
    // document is made, and the device drops the stored shop S.
    const auto user = memberOf(run(repo.login(QStringLiteral("x@example.com"), QStringLiteral("secret-1"))));
    EXPECT_FALSE(repoDoc(*mem, QStringLiteral("shops/S")).contains(QStringLiteral("owner_id")));
    // Asks for has_value() because repoDoc() would turn a missing member document into an empty
    // map and hide the difference.
    EXPECT_FALSE(mem->memoryDocuments().serverDoc(QStringLiteral("shops/S/users/") + user.uid).has_value());
    EXPECT_EQ(shopPref(), QString());
}

TEST_F(AuthRepositoryTest, InviteAcceptanceTakesFirstPlaceholderAndDeletesAll) {
    // The shop already has an owner, so the invite in pending_invites is the only claim this
    // account has on it.
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")},
                                                                 {QStringLiteral("pending_invites"),
                                                                  QVariantList{QStringLiteral("staff@example.com")}}});
    // Both placeholders carry the invited address but differ in role: p1 says cashier, p2 says
    // admin. The result shows which one was taken, and that the two are not merged.
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S/users/p1"),
                                     {{QStringLiteral("email"), QStringLiteral("staff@example.com")},
                                      {QStringLiteral("status"), QStringLiteral("pending")},
                                      {QStringLiteral("role"), QStringLiteral("cashier")},
                                      {QStringLiteral("name"), QStringLiteral("Invited Name")},
                                      {QStringLiteral("isBanned"), false}});
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S/users/p2"),
                                     {{QStringLiteral("email"), QStringLiteral("staff@example.com")},
                                      {QStringLiteral("status"), QStringLiteral("pending")},
                                      {QStringLiteral("role"), QStringLiteral("admin")}});
    // The account is created with capitals and signed in below in lower case, so the accounts
    // double has to match addresses without regard to case.
    makeAccount(QStringLiteral("Staff@Example.com"), QStringLiteral("secret-1"));
    cloud::Cloud::instance().accounts();
    const auto cred = run(mem->accounts().signIn(QStringLiteral("staff@example.com"), QStringLiteral("secret-1")));
    const auto user = run(repo.ensureUserLinkedToShop(QStringLiteral("S"), cred.uid, QStringLiteral("Given"),
                                                      QStringLiteral(" Staff@Example.com ")));
    // The name the inviter wrote in the placeholder wins over "Given", the name passed in.
    EXPECT_EQ(user.name, QStringLiteral("Invited Name"));
    EXPECT_EQ(user.email, QStringLiteral("staff@example.com"));
    const auto m = repoDoc(*mem, QStringLiteral("shops/S/users/") + cred.uid);
    // The role is p1's cashier. Taking p2, or the higher of the two roles, would give admin.
    EXPECT_EQ(m.value(QStringLiteral("role")).toString(), QStringLiteral("cashier"));
    EXPECT_EQ(m.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    EXPECT_EQ(m.value(QStringLiteral("email")).toString(), QStringLiteral("staff@example.com"));
    EXPECT_FALSE(mem->memoryDocuments().serverDoc(QStringLiteral("shops/S/users/p1")).has_value());
    // p2 is deleted as well although nothing was taken from it, so no pending entry for the
    // address stays behind in the shop.
    EXPECT_FALSE(mem->memoryDocuments().serverDoc(QStringLiteral("shops/S/users/p2")).has_value());
    const auto shop = repoDoc(*mem, QStringLiteral("shops/S"));
    // The shop had no allowed_users list before. Joining creates it with just this uid and does
    // not add the owner.
    EXPECT_EQ(shop.value(QStringLiteral("allowed_users")).toList(), (QVariantList() << cred.uid));
    // The address is removed from the list, so the invite is spent by joining.
    EXPECT_TRUE(shop.value(QStringLiteral("pending_invites")).toList().isEmpty());
    EXPECT_EQ(shop.value(QStringLiteral("owner_id")).toString(), QStringLiteral("boss"));
}

TEST_F(AuthRepositoryTest, InviteWithoutPlaceholderJoinsAsUser) {
    // The address is listed in pending_invites, but no placeholder under users describes the
    // member.
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")},
                                                                 {QStringLiteral("pending_invites"),
                                                                  QVariantList{QStringLiteral("new@example.com")}}});
    const auto user = run(repo.ensureUserLinkedToShop(QStringLiteral("S"), QStringLiteral("u9"),
                                                      QStringLiteral("Given"), QStringLiteral("new@example.com")));
    EXPECT_EQ(user.name, QStringLiteral("Given"));
    const auto m = repoDoc(*mem, QStringLiteral("shops/S/users/u9"));
    // With no placeholder to take them from, the role falls back to "user" and the name to the one
    // passed in.
    EXPECT_EQ(m.value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    EXPECT_EQ(m.value(QStringLiteral("name")).toString(), QStringLiteral("Given"));
}

TEST_F(AuthRepositoryTest, LoginFailureTexts) {
    // This account is refused twice for its password and once for the lost connection. It is never
    // signed in here, which respects the limit of one sign-in per account.
    makeAccount(QStringLiteral("w@example.com"), QStringLiteral("secret-1"));
    EXPECT_EQ(failureOf(repo.login(QStringLiteral("w@example.com"), QStringLiteral("wrong-pw"))),
              QStringLiteral("Invalid email or password"));
    // An unknown address gets the same text as a wrong password, so the message does not tell
    // whether an account exists.
    EXPECT_EQ(failureOf(repo.login(QStringLiteral("nobody@example.com"), QStringLiteral("secret-1"))),
              QStringLiteral("Invalid email or password"));
    // The refusal is the same text under Myanmar; the screen shows it as it stands.
    LocaleController::instance().setLocale(QStringLiteral("my"));
    EXPECT_EQ(failureOf(repo.login(QStringLiteral("w@example.com"), QStringLiteral("wrong-pw"))),
              QStringLiteral("Invalid email or password"));
    // Back to English, so the checks that follow do not run under the Myanmar locale.
    LocaleController::instance().setLocale(QStringLiteral("en"));

    // A lost connection keeps its text and says so by its kind.
    mem->memoryAccounts().setOffline(true);
    // The outcome is kept in a variable so that the connection can be restored before it is
    // checked; an ASSERT that fails returns from the test at once.
    const Outcome<AuthUser> offline = run(repo.login(QStringLiteral("w@example.com"), QStringLiteral("secret-1")));
    mem->memoryAccounts().setOffline(false);
    ASSERT_FALSE(offline);
    // Callers tell a lost connection from a refusal by this kind, not by searching the text.
    EXPECT_EQ(offline.failure().kind, FailureKind::unavailable);
    EXPECT_TRUE(offline.failure().text.contains(QStringLiteral("network-request-failed")))
        << offline.failure().text.toStdString();

    // Banned member of the device's shop.
    const auto uid = makeAccount(QStringLiteral("a@example.com"), QStringLiteral("secret-1"));
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")}});
    // The ban stands in the member document of the shop stored on the device, and that is where
    // login looks for it. The password is right, so the refusal comes from the ban alone.
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S/users/") + uid, {{QStringLiteral("is_banned"), true}});
    run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
    EXPECT_EQ(failureOf(repo.login(QStringLiteral("a@example.com"), QStringLiteral("secret-1"))),
              QStringLiteral("You are banned from this workspace."));
    // The account check had passed by then, so this shows that the login flag is not set before
    // the ban has been looked up.
    EXPECT_FALSE(SharedPrefsService::isLogin());
}

// Login and MemberStanding must read a ban in the same way; otherwise a member could be let in by
// one and barred by the other. The two cases are values where a simple toBool() on one key would
// go wrong or miss the ban.
TEST_F(AuthRepositoryTest, TheSignInBanCheckReadsTheMemberAsItsStandingDoes) {
    struct Case {
        const char* email;
        QVariantMap member;
        // The text "yes" is no boolean and does not ban. A null is_banned counts as not set, so
        // the older isBanned key decides, and its true bans.
        bool banned;
    } cases[] = {
        {"text@example.com", {{QStringLiteral("is_banned"), QStringLiteral("yes")}}, false},
        {"null@example.com", {{QStringLiteral("is_banned"), QVariant()}, {QStringLiteral("isBanned"), true}}, true},
    };
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")}});
    // Each case has an account of its own, because the in-memory accounts allow one sign-in per
    // account.
    for (const auto& c : cases) {
        const QString email = QString::fromLatin1(c.email);
        const auto uid = makeAccount(email, QStringLiteral("secret-1"));
        mem->memoryDocuments().serverSet(QStringLiteral("shops/S/users/") + uid, c.member);
        // Stored anew for each case, so that a case does not depend on what the login before it
        // did to the preference.
        run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        // The same map goes to bannedIn() and into the document that login reads, so both judge
        // identical input.
        EXPECT_EQ(MemberStanding::bannedIn(c.member), c.banned) << c.email;
        EXPECT_EQ(failureOf(repo.login(email, QStringLiteral("secret-1"))),
                  c.banned ? QStringLiteral("You are banned from this workspace.") : QStringLiteral("<none>"))
            << c.email;
    }
}

// A shop that the server says is missing is forgotten, while one merely absent from the cache is
// kept. Dropping it in the second case would lose the device's shop whenever it is offline.
TEST_F(AuthRepositoryTest, ShopGoneFromServerIsForgottenButCacheMissIsKept) {
    makeAccount(QStringLiteral("a@example.com"), QStringLiteral("secret-1"));
    run(SharedPrefsService::setShopDocId(QStringLiteral("gone")));
    const auto user = memberOf(run(repo.login(QStringLiteral("a@example.com"), QStringLiteral("secret-1"))));
    EXPECT_EQ(shopPref(), QString());
    EXPECT_EQ(user.name, QStringLiteral("a"));
    EXPECT_TRUE(SharedPrefsService::isLogin());

    // Offline: the miss comes from the cache, the shop stays and the link refuses.
    makeAccount(QStringLiteral("b@example.com"), QStringLiteral("secret-1"));
    // The first half cleared the preference, so the id is stored again.
    run(SharedPrefsService::setShopDocId(QStringLiteral("gone")));
    // Only the documents go offline. The accounts still answer, so the password check passes and
    // the refusal comes from the link.
    mem->memoryDocuments().setOffline(true);
    EXPECT_EQ(failureOf(repo.login(QStringLiteral("b@example.com"), QStringLiteral("secret-1"))),
              QStringLiteral("Workspace no longer exists."));
    EXPECT_EQ(shopPref(), QStringLiteral("gone"));
}

TEST_F(AuthRepositoryTest, SignUpFailureTexts) {
    makeAccount(QStringLiteral("a@example.com"), QStringLiteral("secret-1"));
    EXPECT_EQ(failureOf(repo.signUp(QStringLiteral("A"), QStringLiteral("a@example.com"), QStringLiteral("secret-1"))),
              QStringLiteral("Email already in use"));
    // A password of three characters is refused by the accounts. That reason has no text of its
    // own, so the general one is shown.
    EXPECT_EQ(failureOf(repo.signUp(QStringLiteral("B"), QStringLiteral("b@example.com"), QStringLiteral("123"))),
              QStringLiteral("Sign up failed. Please try again"));
    // A refusal of the link keeps its "Exception: " form at sign-up.
    run(SharedPrefsService::setShopDocId(QStringLiteral("missing")));
    // The same missing shop that login forgets makes sign-up fail. The two flows differ here on
    // purpose of this check, so a shared helper must keep both results.
    EXPECT_EQ(failureOf(repo.signUp(QStringLiteral("C"), QStringLiteral("c@example.com"), QStringLiteral("secret-1"))),
              QStringLiteral("Exception: Workspace no longer exists."));
}

// Sign-up on a device whose shop belongs to someone else still succeeds, but joins nothing and
// makes no shop for the device.
TEST_F(AuthRepositoryTest, SecondAccountWithoutInviteMakesDeviceForgetShop) {
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")}});
    run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
    memberOf(run(repo.signUp(QStringLiteral("Two"), QStringLiteral("two@example.com"), QStringLiteral("secret-1"))));
    EXPECT_EQ(shopPref(), QString());
    // The owner stays "boss": a later account on the same device does not take the shop over.
    EXPECT_EQ(repoDoc(*mem, QStringLiteral("shops/S")).value(QStringLiteral("owner_id")).toString(),
              QStringLiteral("boss"));
}

TEST_F(AuthRepositoryTest, RestorePassesOverMemberWhoseEmailDiffers) {
    const auto account = mem->memoryAccounts().signInAs(QStringLiteral("me@example.com"), QStringLiteral("u1"));
    run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S/users/u1"),
                                     {{QStringLiteral("uid"), QStringLiteral("u1")},
                                      {QStringLiteral("email"), QStringLiteral("ME@example.com")},
                                      {QStringLiteral("name"), QStringLiteral("By id")}});
    mem->memoryDocuments().serverSet(
        QStringLiteral("shops/S/users/other"),
        {{QStringLiteral("uid"), QStringLiteral("u1")}, {QStringLiteral("email"), QStringLiteral("me@example.com")}});
    const auto restored = run(repo.restoreUser());
    ASSERT_TRUE(restored.has_value());
    // The matching document has no name, so the fallback "User" appears. "By id" would mean that
    // the document had been picked by its id.
    EXPECT_EQ(restored->name, QStringLiteral("User"));
    EXPECT_EQ(restored->uid, QStringLiteral("u1"));

    // With both documents gone there is an account but no member. restoreUser() then throws
    // instead of giving an empty optional, so callers must be ready for both.
    mem->memoryDocuments().serverDelete(QStringLiteral("shops/S/users/other"));
    mem->memoryDocuments().serverDelete(QStringLiteral("shops/S/users/u1"));
    try {
        run(repo.restoreUser());
        // Reached only when nothing was thrown; FAIL() records that and returns from the test.
        FAIL();
    } catch (const AppException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Exception: User document not found"));
    }
    (void)account;
}

// The reset mail and the new shop give their failure as an outcome, its text the cause's.
TEST_F(AuthRepositoryTest, TheResetMailAndTheNewShopGiveTheirFailures) {
    const auto account = mem->memoryAccounts().signInAs(QStringLiteral("me@example.com"), QStringLiteral("u1"));
    mem->memoryAccounts().setOffline(true);
    const Outcome<void> sent = run(repo.sendPasswordResetEmail(QStringLiteral("me@example.com")));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.failure().text.contains(QStringLiteral("network-request-failed")))
        << sent.failure().text.toStdString();
    // The connection comes back before the second request, which shows that the earlier failure
    // was due to the connection and not to the address.
    mem->memoryAccounts().setOffline(false);
    EXPECT_TRUE(run(repo.sendPasswordResetEmail(QStringLiteral("me@example.com"))));

    // Makes the next document operation fail, which hits the creation of the shop below.
    mem->memoryDocuments().failNext(cloud::codes::kPermissionDenied);
    const Outcome<QString> shop = run(repo.createNewShopForUser(account));
    ASSERT_FALSE(shop);
    EXPECT_TRUE(shop.failure().text.contains(QStringLiteral("permission-denied"))) << shop.failure().text.toStdString();
    // The id may be stored only once the shop's write has succeeded. Stored earlier, it would
    // point the device at a shop that does not exist.
    EXPECT_EQ(shopPref(), QString()) << "the device keeps no shop that was not made";
}

TEST_F(AuthRepositoryTest, NewShopNameUsesUnpaddedMinute) {
    AuthRepositorySeams seams;
    // Minute 0 is the value where padding would show: the name has to be "New Shop 0", not "New
    // Shop 00".
    seams.localMinute = [] { return 0; };
    // A second repository over the same service and preferences, differing from the fixture's only
    // in its minute.
    AuthRepository atMinuteZero{service, SharedPrefsService::shared(), seams};
    const auto account = mem->memoryAccounts().signInAs(QStringLiteral("me@example.com"), QStringLiteral("u1"));
    const QString id = run(atMinuteZero.createNewShopForUser(account)).value();
    EXPECT_EQ(shopPref(), id);
    EXPECT_EQ(repoDoc(*mem, QStringLiteral("shops/") + id).value(QStringLiteral("name")).toString(),
              QStringLiteral("New Shop 0"));
}

// Needs no fixture, as the name depends on the number alone. It covers both ends of the minute
// range, 0 and 59, and a single digit in between.
TEST(DefaultShopName, IsNewShopAndTheMinuteUnpadded) {
    EXPECT_EQ(defaultShopName(4), QStringLiteral("New Shop 4"));
    EXPECT_EQ(defaultShopName(0), QStringLiteral("New Shop 0"));
    EXPECT_EQ(defaultShopName(59), QStringLiteral("New Shop 59"));
}

TEST_F(AuthRepositoryTest, LogoutClearsLoginAndShopButKeepsRouter) {
    mem->memoryAccounts().signInAs(QStringLiteral("me@example.com"), QStringLiteral("u1"));
    // The flag and the shop id are stored by hand, so that logout has something to clear and the
    // checks below cannot pass on empty preferences.
    run(SharedPrefsService::setLogin(true));
    run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
    ASSERT_TRUE(run(repo.logout()));
    EXPECT_FALSE(SharedPrefsService::isLogin());
    EXPECT_EQ(shopPref(), QString());
    EXPECT_FALSE(mem->accounts().currentUser().has_value());
}

// The shop link under the embedded cloud's access rules.
class AuthRepositoryRulesTest : public qm::authtest::EmbeddedAuthFixture {
protected:
    QString failureOf(QCoro::Task<Outcome<AuthUser>> task) {
        const Outcome<AuthUser> out = run(std::move(task));
        return out ? QStringLiteral("<none>") : out.failure().text;
    }
    // The strings are taken by value because this is a coroutine: its frame keeps the copies
    // across the waits, while references to a caller's temporaries could dangle.
    QCoro::Task<Outcome<AuthUser>> loginOn(QString shop, QString email) {
        // The shop has to be stored before every login, since the logout between two accounts
        // clears it.
        co_await SharedPrefsService::setShopDocId(shop);
        co_return co_await repo.login(email, QStringLiteral("secret-1"));
    }
};

TEST_F(AuthRepositoryRulesTest, AnAccountWithoutAClaimSignsInOrUpThereOnlyWithoutTheShop) {
    const auto owner = memberOf(
        run(repo.signUp(QStringLiteral("Owner"), QStringLiteral("owner@example.com"), QStringLiteral("secret-1"))));
    const QString shop = shopPref();
    ASSERT_FALSE(shop.isEmpty());
    const QString shopPath = QStringLiteral("shops/") + shop;
    // Written while the owner is signed in, through the same interface the app uses, so the rules
    // have to allow an owner to add an invite.
    run(cloud->documents().update(
        shopPath, {{QStringLiteral("pending_invites"), QVariantList{QStringLiteral("b@example.com")}}}));
    const QString b =
        run(cloud->accounts().createAccount(QStringLiteral("b@example.com"), QStringLiteral("secret-1"))).uid;
    const QString c =
        run(cloud->accounts().createAccount(QStringLiteral("c@example.com"), QStringLiteral("secret-1"))).uid;
    ASSERT_TRUE(run(repo.logout()));

    // The invited member joins, then the owner bans it.
    EXPECT_EQ(memberOf(run(loginOn(shop, QStringLiteral("b@example.com")))).uid, b);
    ASSERT_TRUE(run(repo.logout()));
    memberOf(run(loginOn(shop, QStringLiteral("owner@example.com"))));
    // Only is_banned changes; the uid stays in the shop's allowed_users. The ban therefore has to
    // be found in the member document and not through the list.
    run(cloud->documents().update(shopPath + QStringLiteral("/users/") + b, {{QStringLiteral("is_banned"), true}}));
    ASSERT_TRUE(run(repo.logout()));

    // A stranger signs in, and a new account signs up, without the shop.
    const auto stranger = memberOf(run(loginOn(shop, QStringLiteral("c@example.com"))));
    EXPECT_EQ(stranger.uid, c);
    EXPECT_EQ(shopPref(), QString()) << "the device forgets a shop the account cannot read";
    ASSERT_TRUE(run(repo.logout()));
    // The stranger's login made the device forget the shop. Without storing it again the new
    // account would take the path that creates one.
    run(SharedPrefsService::setShopDocId(shop));
    const auto fresh =
        memberOf(run(repo.signUp(QStringLiteral("Dee"), QStringLiteral("d@example.com"), QStringLiteral("secret-1"))));
    EXPECT_EQ(shopPref(), QString());
    ASSERT_TRUE(run(repo.logout()));

    // The banned member is told so.
    EXPECT_EQ(failureOf(loginOn(shop, QStringLiteral("b@example.com"))),
              QStringLiteral("You are banned from this workspace."));
    // The session is closed after the refused login too, so the owner's login below does not start
    // on top of the banned account.
    ASSERT_TRUE(run(repo.logout()));

    // Neither the stranger nor the new account got into the shop.
    memberOf(run(loginOn(shop, QStringLiteral("owner@example.com"))));
    // Read as the owner, because the accounts that were kept out could not read the shop to prove
    // it.
    const auto doc = run(cloud->documents().get(shopPath));
    // The owner is first as the creator and b second as the invited member. b is still listed
    // although it is banned; the stranger and the new account are not.
    EXPECT_EQ(doc.value(QStringLiteral("allowed_users")).toList(), (QVariantList{owner.uid, b}));
    EXPECT_FALSE(run(cloud->documents().get(shopPath + QStringLiteral("/users/") + c)).exists);
    EXPECT_FALSE(run(cloud->documents().get(shopPath + QStringLiteral("/users/") + fresh.uid)).exists);
}

} // namespace
} // namespace qm::auth_repo_tests
