/*
 * Takes AuthViewModel through whole sessions, from start-up or sign-in to sign-out, and checks the
 * user, the standing and the watched shop. The first tests run on the embedded cloud with its
 * access rules; the AuthSessionTest ones use an in-memory cloud where single reads, watches and
 * sign-outs can be held or made to fail. A change to a member document reaches the view model
 * through its watch, becomes a new standing for the listener and, for a removal or a ban, ends the
 * session through onSessionEnded. Much of this runs as detached work, so tests let events settle
 * before they check.
 */
#include "tests/features/auth/auth_test_fixture.h"
#include "tests/support/fake_clock.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"
#include "features/profile/viewmodel/device_reset.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/task_outcome.h"
#include "tests/support/cloud/test_cloud.h"
#include "tests/support/cloud/slow_read_cloud.h"

#include <QJsonObject>

namespace qm::auth_vm_tests {
using qm::authtest::run;

namespace {

// One pass may queue further work, such as a watch answer that starts a sign-out, so several
// passes are made. The number is fixed, so this ends in any case. It does not move the fake clock:
// work that waits for time needs clock.advance().
void settleEvents() {
    for (int i = 0; i < 20; ++i) qm::test::drainEvents();
}

// Sign-up, invite and invited sign-in on the embedded cloud with its access rules.
class AuthEmbeddedFlowTest : public qm::authtest::EmbeddedAuthFixture {};

TEST_F(AuthEmbeddedFlowTest, SignUpThenInvitedMemberSignsInWithInvitedPermissions) {
    // Declared outside the block because the owner's view model must be gone before the member's
    // is made, while the shop id is needed by both halves.
    QString shop;
    {
        AuthViewModel owner(repo, clock);
        // Lets the start-up work of the new view model finish first, so that it cannot mix with
        // the sign-up.
        settleEvents();
        ASSERT_TRUE(
            run(owner.signUp(QStringLiteral("Owner"), QStringLiteral("owner@example.com"), QStringLiteral("secret-1"))))
            << owner.errorMessage().value_or(QString()).toStdString();
        settleEvents();
        shop = shopPref();
        ASSERT_FALSE(shop.isEmpty());
        EXPECT_TRUE(owner.shopAdmin());
        EXPECT_EQ(owner.userRole(), QStringLiteral("admin"));
        // The shop's creator holds 17 permissions as admin. An owner whose stored role is only
        // "user" is expected to get the same number further down.
        EXPECT_EQ(owner.userPermissions().size(), 17);
        EXPECT_EQ(owner.watchedShop(), shop);
        // Sign-up also writes a profile under users/, outside the shop.
        const auto profile = run(cloud->documents().get(QStringLiteral("users/") + owner.user()->uid));
        EXPECT_EQ(profile.value(QStringLiteral("email")).toString(), QStringLiteral("owner@example.com"));

        // The owner invites a member with two permissions.
        run(cloud->documents().update(
            QStringLiteral("shops/") + shop,
            {{QStringLiteral("pending_invites"), QVariantList{QStringLiteral("staff@example.com")}}}));
        // The placeholder's id, invite-1, has nothing to do with the account's uid, which is not
        // known yet. The email is what ties the two together at sign-in.
        run(cloud->documents().set(QStringLiteral("shops/") + shop + QStringLiteral("/users/invite-1"),
                                   {{QStringLiteral("email"), QStringLiteral("staff@example.com")},
                                    {QStringLiteral("status"), QStringLiteral("pending")},
                                    {QStringLiteral("role"), QStringLiteral("user")},
                                    {QStringLiteral("name"), QStringLiteral("Staff")},
                                    {QStringLiteral("permissions"),
                                     QVariantList{QStringLiteral("voucher.print"), QStringLiteral("sales.view")}}}));
        run(cloud->accounts().createAccount(QStringLiteral("staff@example.com"), QStringLiteral("secret-2")));
        run(owner.logout());
        EXPECT_FALSE(owner.user().has_value());
        // Signed out means the default permissions and not an empty set; the empty set is what a
        // ban or a disabled role gives.
        EXPECT_EQ(owner.userPermissions(), MemberStanding::defaultPermissions());
    }
    // The member's device works in the same shop.
    run(SharedPrefsService::setShopDocId(shop));
    // A second view model over the same repository plays the member's device. The shop id was
    // stored again just above because the owner's logout had cleared it.
    AuthViewModel member(repo, clock);
    settleEvents();
    const auto result = run(member.login(QStringLiteral("staff@example.com"), QStringLiteral("secret-2")));
    EXPECT_EQ(result.status, LoginOutcome::Status::success);
    settleEvents();
    ASSERT_TRUE(member.user().has_value());
    // The account was created without a name, so "Staff" can only come from the placeholder.
    EXPECT_EQ(member.user()->name, QStringLiteral("Staff"));
    EXPECT_EQ(member.watchedShop(), shop);
    EXPECT_FALSE(member.shopAdmin());
    // The invited list replaces the defaults instead of adding to them, which is why
    // voucher.create, one of the defaults, is missing below.
    EXPECT_EQ(member.userPermissions(), (QSet<QString>{QStringLiteral("voucher.print"), QStringLiteral("sales.view")}));
    EXPECT_FALSE(member.can(QStringLiteral("voucher.create")));
    EXPECT_TRUE(SharedPrefsService::isLogin());
    // Joining moves the placeholder to a document under the member's uid, so the old one must not
    // stay behind as a second member.
    EXPECT_FALSE(
        run(cloud->documents().get(QStringLiteral("shops/") + shop + QStringLiteral("/users/invite-1"))).exists);
}

// The claim has to copy what the inviter wrote, here the admin role and a credit of 300. Building
// the member document from defaults would silently turn the admin into a plain user.
TEST_F(AuthEmbeddedFlowTest, AClaimedInviteKeepsTheStandingTheInviterChose) {
    // An invite as an admin with an allowance, for an address that had no account yet.
    cloud->embeddedDocuments().commitTrusted(
        cloud::WriteBatch()
            .set(QStringLiteral("shops/S"),
                 {{QStringLiteral("owner_id"), QStringLiteral("boss")},
                  {QStringLiteral("allowed_users"), QVariantList{QStringLiteral("boss")}},
                  {QStringLiteral("pending_invites"), QVariantList{QStringLiteral("staff@example.com")}}})
            .set(QStringLiteral("shops/S/users/invite-1"),
                 {{QStringLiteral("uid"), QStringLiteral("invite-1")},
                  {QStringLiteral("email"), QStringLiteral("staff@example.com")},
                  {QStringLiteral("status"), QStringLiteral("pending")},
                  {QStringLiteral("role"), QStringLiteral("admin")},
                  {QStringLiteral("is_banned"), false},
                  {QStringLiteral("name"), QStringLiteral("Staff")},
                  {QStringLiteral("voucher_credit"), 300}}));
    // The account is made on the cloud directly and not through the view model, so the invite is
    // still open when claimPendingInvites() is called below.
    const QString uid =
        run(cloud->accounts().signUp(QStringLiteral("staff@example.com"), QStringLiteral("secret-2"))).uid;
    AuthViewModel vm(repo, clock);
    settleEvents();
    // The leading blank and the capitals must be removed before the address matches the invite.
    run(vm.claimPendingInvites(uid, QStringLiteral(" Staff@Example.com")));
    const auto joined = cloud->embeddedDocuments().readTrusted(QStringLiteral("shops/S/users/") + uid);
    // Guards the dereferences below, and catches a claim that lists the uid in the shop but writes
    // no member document.
    ASSERT_TRUE(joined.has_value()) << "the invite was claimed without its member document";
    EXPECT_EQ(joined->value(QStringLiteral("role")).toString(), QStringLiteral("admin"));
    EXPECT_EQ(joined->value(QStringLiteral("voucher_credit")).toInt(), 300);
    EXPECT_EQ(joined->value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    // The uid field is the one value that must not be copied: "invite-1" in the placeholder
    // becomes the account's own uid.
    EXPECT_EQ(joined->value(QStringLiteral("uid")).toString(), uid);
    EXPECT_FALSE(cloud->embeddedDocuments().readTrusted(QStringLiteral("shops/S/users/invite-1")).has_value());
    const auto shop = cloud->embeddedDocuments().readTrusted(QStringLiteral("shops/S"));
    EXPECT_TRUE(shop->value(QStringLiteral("allowed_users")).toList().contains(uid));
    EXPECT_TRUE(shop->value(QStringLiteral("pending_invites")).toList().isEmpty());
}

TEST_F(AuthEmbeddedFlowTest, WrongPasswordComesBackAsErrorResult) {
    run(cloud->accounts().createAccount(QStringLiteral("a@example.com"), QStringLiteral("secret-1")));
    AuthViewModel vm(repo, clock);
    settleEvents();
    const auto result = run(vm.login(QStringLiteral("a@example.com"), QStringLiteral("nope-nope")));
    // A refused login comes back as a result with a status and a text, so the caller needs no try
    // block for it.
    EXPECT_EQ(result.status, LoginOutcome::Status::error);
    EXPECT_EQ(result.message, QStringLiteral("Invalid email or password"));
    // The loading state has to be cleared on the failure path too, or the screen would go on
    // showing the sign-in as running.
    EXPECT_FALSE(vm.isLoading());
    EXPECT_FALSE(SharedPrefsService::isLogin());
}

// A member of two shops, banned in one: the rules refuse it the list of its
// shops (they hold the one it is banned in), not the other shop.
TEST_F(AuthEmbeddedFlowTest, AMemberBannedInAnotherShopSignsInToTheDevicesShop) {
    const QString uid =
        run(cloud->accounts().createAccount(QStringLiteral("staff@example.com"), QStringLiteral("secret-2"))).uid;
    // Seeds a shop with this account as a member. The uid is in allowed_users even where it is
    // banned, which is what makes a query for the account's shops touch the banned one.
    const auto shop = [&](const char* id, bool banned) {
        const QString path = QStringLiteral("shops/") + QLatin1String(id);
        cloud->embeddedDocuments().commitTrusted(
            cloud::WriteBatch()
                .set(path, {{QStringLiteral("owner_id"), QStringLiteral("boss")},
                            {QStringLiteral("allowed_users"), QVariantList{QStringLiteral("boss"), uid}}})
                .set(path + QStringLiteral("/users/") + uid,
                     {{QStringLiteral("uid"), uid},
                      {QStringLiteral("email"), QStringLiteral("staff@example.com")},
                      {QStringLiteral("name"), QStringLiteral("Staff")},
                      {QStringLiteral("role"), banned ? QStringLiteral("disabled") : QStringLiteral("user")},
                      {QStringLiteral("is_banned"), banned}}));
    };
    shop("A", true);
    shop("B", false);
    run(SharedPrefsService::setShopDocId(QStringLiteral("B")));
    AuthViewModel vm(repo, clock);
    settleEvents();
    // The refused list of shops must not fail the whole sign-in: the stored shop B can be read on
    // its own.
    const auto result = run(vm.login(QStringLiteral("staff@example.com"), QStringLiteral("secret-2")));
    settleEvents();
    EXPECT_EQ(result.status, LoginOutcome::Status::success) << result.message.toStdString();
    ASSERT_TRUE(vm.user().has_value());
    EXPECT_EQ(vm.watchedShop(), QStringLiteral("B"));
    EXPECT_EQ(shopPref(), QStringLiteral("B"));
    EXPECT_FALSE(vm.isUserBanned());
    // The member document in B has no permissions list, so the defaults apply, and they include
    // voucher.create.
    EXPECT_TRUE(vm.can(QStringLiteral("voucher.create")));
    EXPECT_TRUE(SharedPrefsService::isLogin());

    // Pointed at the shop it is banned in, it is told so and not signed in.
    run(vm.logout());
    // Stored after the logout, because logging out clears the shop id.
    run(SharedPrefsService::setShopDocId(QStringLiteral("A")));
    const auto banned = run(vm.login(QStringLiteral("staff@example.com"), QStringLiteral("secret-2")));
    EXPECT_EQ(banned.status, LoginOutcome::Status::error);
    EXPECT_EQ(banned.message, QStringLiteral("You are banned from this workspace."));
}

// Removal, bans and faults on the in-memory double.
class AuthSessionTest : public qm::authtest::AuthFixtureBase {
protected:
    // The cloud is installed and the shop seeded before any view model exists, since a view model
    // restores its session from them as soon as it is made and events run.
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
        docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")},
                                                     {QStringLiteral("name"), QStringLiteral("Shop S")},
                                                     {QStringLiteral("allowed_users"),
                                                      QVariantList{QStringLiteral("boss"), QStringLiteral("u1")}}});
        signInMemberOfS();
    }

    // u1, a member ("user") of shop S, signed in with S as the stored shop.
    void signInMemberOfS() {
        // The loop in the overtaken-pick test calls this again for each case, so it must bring
        // back a member document that an earlier case deleted.
        docs().serverSet(QStringLiteral("shops/S/users/u1"),
                         {{QStringLiteral("uid"), QStringLiteral("u1")},
                          {QStringLiteral("email"), QStringLiteral("m@example.com")},
                          {QStringLiteral("role"), QStringLiteral("user")}});
        run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        // The login flag, the stored shop and the signed-in account together let a new view model
        // start with a member. A test that wants a signed-out start has to undo them, as the one
        // for an abandoned sign-in does.
        run(SharedPrefsService::setLogin(true));
        mem->memoryAccounts().signInAs(QStringLiteral("m@example.com"), QStringLiteral("u1"));
    }

    // Records every standing.
    struct RecordingStanding final : StandingListener {
        // Has to be set before a view model gets this listener, as standingChanged() uses it
        // without a check.
        std::vector<MemberStanding>* published = nullptr;
        void standingChanged(const MemberStanding& s) override { published->push_back(s); }
    };
    // The cloud's member documents, or a watch the test drives itself.
    struct HeldMembership final : MembershipSource {
        // The member's name does not get in the way of the namespace cloud: a name before :: is
        // looked up among namespaces and types only.
        CloudMembershipSource cloud{testCloud};
        // Null passes a watch through to the cloud. When set, the next watch puts its listener
        // here and the cloud sends nothing, so the test decides when and what is delivered.
        cloud::DocumentListener* held = nullptr;
        bool ownerUnreadable = false; // every owner read fails
        QCoro::Task<std::optional<QString>> shopOwner(QString shopId) override {
            // The co_return below makes this a coroutine, so the exception is kept in the task and
            // comes out where it is awaited, as a failed read would.
            if (ownerUnreadable) throw cloud::documentError(cloud::codes::kUnavailable, QStringLiteral("Unreadable."));
            co_return co_await cloud.shopOwner(shopId);
        }
        std::unique_ptr<cloud::ListenerRegistration> watchMember(QString shopId, QString uid,
                                                                 cloud::DocumentListener cb) override {
            if (!held) return cloud.watchMember(shopId, uid, std::move(cb));
            *held = std::move(cb);
            // There is no cloud watch behind a held listener, hence no registration to cancel. The
            // listener stays callable for as long as the test keeps it.
            return {};
        }
    };
    cloud::InMemoryDocumentStore& docs() { return mem->memoryDocuments(); }
    // With `toScopes` the session's own listener puts the standing into `scopes`.
    std::unique_ptr<AuthViewModel> restored(bool toScopes = false) {
        standing.published = &published;
        // The second seam is a listener given from outside, the third the scopes for the session's
        // own one. With toScopes the recorder is not attached, so `published` stays empty.
        const AuthSessionSeams seams =
            toScopes ? AuthSessionSeams{&membership, nullptr, &scopes} : AuthSessionSeams{&membership, &standing};
        auto vm = std::make_unique<AuthViewModel>(repo, clock, seams);
        // Attached after construction but before events are let run, so an ending that comes up
        // while the session is restored is recorded as well.
        vm->onSessionEnded = [this](std::optional<QString> reason) {
            // An ending without a reason is one that was asked for. It is recorded as "<request>"
            // so that it can be told from a removal or a ban in the list.
            endings.push_back(reason.value_or(QStringLiteral("<request>")));
        };
        settleEvents();
        return vm;
    }

    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
    AuthService service{testCloud};
    AuthRepository repo{service, SharedPrefsService::shared(), qm::authtest::minuteSeven()};
    // The view model is given pointers to the recorder, the scopes and the membership. Tests keep
    // it in a local variable, which is destroyed before these fixture members.
    std::vector<MemberStanding> published;
    RecordingStanding standing;
    MembershipScopes scopes;
    HeldMembership membership;
    QStringList endings;
};

TEST_F(AuthSessionTest, RestoredMemberIsWatchedAndRemovalLogsOutAtOnce) {
    auto vm = restored();
    ASSERT_TRUE(vm->user().has_value());
    EXPECT_TRUE(vm->watching());
    // The member document holds a role but no permissions list, which gives the default set.
    EXPECT_EQ(vm->userPermissions(), MemberStanding::defaultPermissions());

    docs().serverDelete(QStringLiteral("shops/S/users/u1"));
    settleEvents();
    // Comparing the whole list also shows that the session ended once, not once for each event
    // that followed.
    EXPECT_EQ(endings, QStringList{AuthViewModel::kRemovedText});
    EXPECT_FALSE(vm->user().has_value());
    EXPECT_FALSE(vm->watching());
    EXPECT_FALSE(SharedPrefsService::isLogin());
    EXPECT_EQ(shopPref(), QString());
    EXPECT_FALSE(mem->accounts().currentUser().has_value());
    ASSERT_FALSE(published.empty());
    // The listener's last word must be the signed-out standing; otherwise whoever it feeds would
    // keep the removed member's rights.
    EXPECT_EQ(published.back(), MemberStanding::signedOut());
}

TEST_F(AuthSessionTest, RemovalSeenOnlyInTheCacheKeepsTheSession) {
    cloud::DocumentListener deliver;
    // Set before restored(), because the watch is asked for while the session is being restored.
    membership.held = &deliver;
    auto vm = restored();
    // Stops the test if no watch was asked for, as there would be no listener to call.
    ASSERT_TRUE(deliver);
    cloud::DocumentSnapshot gone;
    gone.exists = false;
    // A missing document in the cache may only mean that it was never loaded, so it is no proof of
    // a removal.
    gone.fromCache = true;
    deliver(gone);
    settleEvents();
    EXPECT_TRUE(endings.isEmpty());
    EXPECT_TRUE(vm->user().has_value());
    // The same snapshot, now from the server, does end the session. The source of the answer is
    // the only difference between the two deliveries.
    gone.fromCache = false;
    deliver(gone);
    settleEvents();
    EXPECT_EQ(endings, QStringList{AuthViewModel::kRemovedText});
}

TEST_F(AuthSessionTest, OlderBannedKeyBansAndLeavesNoPermissionMeanwhile) {
    auto vm = restored();
    int notices = 0;
    // Looks at the view model on each change notice, because the banned state lasts only until the
    // sign-out is through. During that time the permissions must already be empty.
    QObject::connect(vm.get(), &AuthViewModel::changed, [&] {
        if (vm->isUserBanned()) {
            EXPECT_TRUE(vm->userPermissions().isEmpty());
        }
        ++notices;
    });
    docs().serverSet(QStringLiteral("shops/S/users/u1"), {{QStringLiteral("isBanned"), true}}, true);
    settleEvents();
    // Shows that the handler was called at all; without a notice its inner check would never have
    // run.
    EXPECT_GT(notices, 0);
    EXPECT_EQ(endings, QStringList{AuthViewModel::kBannedText});
    EXPECT_FALSE(vm->user().has_value());
    // Once the sign-out is through, the empty set of the banned member gives way to the defaults
    // of a signed-out device.
    EXPECT_EQ(vm->userPermissions(), MemberStanding::defaultPermissions());
}

TEST_F(AuthSessionTest, OwnerWithUserRoleGetsFullStandingOnceOwnerIsRead) {
    // Ownership is set in the shop document before the session is restored, while the member
    // document keeps its role "user".
    docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("u1")}}, true);
    auto vm = restored();
    EXPECT_TRUE(vm->shopAdmin());
    EXPECT_EQ(vm->userPermissions().size(), 17);
    // Being the owner raises the standing but leaves the stored role as it is, so rights must be
    // asked for through shopAdmin() or can() and not read from the role.
    EXPECT_EQ(vm->userRole(), QStringLiteral("user"));
}

TEST_F(AuthSessionTest, DisabledRoleStaysSignedInWithNothing) {
    auto vm = restored();
    // The blanks and the capital are there to show that the role is trimmed and compared without
    // case.
    docs().serverSet(QStringLiteral("shops/S/users/u1"), {{QStringLiteral("role"), QStringLiteral(" Disabled ")}},
                     true);
    settleEvents();
    EXPECT_TRUE(vm->user().has_value());
    EXPECT_TRUE(vm->userPermissions().isEmpty());
    EXPECT_TRUE(vm->isHidden(QStringLiteral("vouchers.virtual")));
    // The credit is a set value of 0, which differs from the empty optional a signed-out standing
    // has.
    EXPECT_EQ(vm->voucherCredit(), std::optional<qint64>(0));
}

TEST_F(AuthSessionTest, ListenerWithoutShopLeavesRunningWatch) {
    auto vm = restored();
    ASSERT_TRUE(vm->watching());
    run(SharedPrefsService::setShopDocId(QString()));
    // Without a stored shop there is nothing new to watch. The call must return without stopping
    // the watch on S, or removals and bans there would go unseen.
    vm->startUserSecurityListener(QStringLiteral("u1"));
    EXPECT_TRUE(vm->watching());
    EXPECT_EQ(vm->watchedShop(), QStringLiteral("S"));
}

TEST_F(AuthSessionTest, SelectShopMovesWatchAndAppliesNewShopStanding) {
    docs().serverSet(QStringLiteral("shops/T"), {{QStringLiteral("owner_id"), QStringLiteral("boss")}});
    docs().serverSet(QStringLiteral("shops/T/users/u1"), {{QStringLiteral("role"), QStringLiteral("admin")}});
    // The router names its shop in shop_id, which is how picking T can find it.
    docs().serverSet(QStringLiteral("routers/r1"), {{QStringLiteral("shop_id"), QStringLiteral("T")},
                                                    {QStringLiteral("name"), QStringLiteral("Hall")}});
    auto vm = restored();
    QStringList adopted;
    // The captured reference lives in the lambda object and not in the coroutine's frame. That
    // holds here because the view model keeps the lambda and the body never suspends.
    vm->onShopSelected = [&adopted](QString id) -> QCoro::Task<> {
        adopted << id;
        co_return;
    };
    run(vm->selectShop(QStringLiteral("T")));
    settleEvents();
    EXPECT_EQ(vm->watchedShop(), QStringLiteral("T"));
    EXPECT_EQ(shopPref(), QStringLiteral("T"));
    EXPECT_TRUE(vm->shopAdmin());
    // The hook ran once, with the new shop's id.
    EXPECT_EQ(adopted, QStringList{QStringLiteral("T")});
    // The shop's first router became the device's selected router.
    const auto stored = SharedPrefsService::routerMapOrNone();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->value(QStringLiteral("name")).toString(), QStringLiteral("Hall"));
    // A removal in the old shop no longer counts.
    docs().serverDelete(QStringLiteral("shops/S/users/u1"));
    settleEvents();
    // The old watch must be given up on the move. If it were still running, the deletion in S
    // would sign the member out of T.
    EXPECT_TRUE(endings.isEmpty());
}

// Picking A has to wait for a slow read of A's document, and in that gap something else decides
// where the session goes. The overtaken pick must then leave the shop id, the watch, the standing
// and the router as the later event set them.
TEST_F(AuthSessionTest, APickOvertakenWhileItsShopIsReadDoesNotAdoptThatShop) {
    // u1 is an admin of A and a plain member of B; each shop has a router of its own.
    for (const QString& shop : {QStringLiteral("A"), QStringLiteral("B")}) {
        docs().serverSet(QStringLiteral("shops/") + shop, {{QStringLiteral("owner_id"), QStringLiteral("boss")}});
        // Admin in A only, so that a standing taken over from A can be recognised by shopAdmin().
        docs().serverSet(
            QStringLiteral("shops/") + shop + QStringLiteral("/users/u1"),
            {{QStringLiteral("role"), shop == QStringLiteral("A") ? QStringLiteral("admin") : QStringLiteral("user")}});
        docs().serverSet(
            QStringLiteral("routers/r") + shop,
            {{QStringLiteral("shop_id"), shop}, {QStringLiteral("name"), QStringLiteral("Router ") + shop}});
    }
    struct Overtaking {
        const char* name;
        std::function<void(AuthViewModel&)> run;
        // The shop the device and the session are on afterwards.
        std::optional<QString> shop;
    };
    // A later pick must end on B, while a sign-out and a removal from S must end on no shop at
    // all. Their expected shop is an empty optional, which the checks below turn into empty
    // strings and lists.
    const std::vector<Overtaking> cases = {
        {"a later pick", [](AuthViewModel& vm) { run(vm.selectShop(QStringLiteral("B"))); }, QStringLiteral("B")},
        {"a sign-out", [](AuthViewModel& vm) { EXPECT_TRUE(run(vm.logout()).ok()); }, std::nullopt},
        {"a removal from the shop left",
         [this](AuthViewModel&) {
             docs().serverDelete(QStringLiteral("shops/S/users/u1"));
             settleEvents();
         },
         std::nullopt},
    };
    // Only reads of shops/A are slowed. The double wraps mem, so the test can go on seeding and
    // deleting through docs() without waiting.
    cloud::Cloud::setInstance(std::make_shared<cloud::SlowReadCloud>(mem, clock, QStringLiteral("shops/A")));
    for (const auto& change : cases) {
        SCOPED_TRACE(change.name);
        // An earlier case may have stored a router, and the last check would mistake it for one
        // chosen in this case.
        run(SharedPrefsService::clearRouter());
        // Each case starts again as a signed-in member of S, whichever shop or sign-out the case
        // before ended with.
        signInMemberOfS();
        auto vm = restored();
        ASSERT_EQ(vm->watchedShop(), QStringLiteral("S"));
        QStringList adopted;
        vm->onShopSelected = [&adopted](QString id) -> QCoro::Task<> {
            adopted << id;
            co_return;
        };
        // Starts the pick without waiting for its end; run() would block on a read that needs the
        // clock to move.
        auto first = qm::test::capture(vm->selectShop(QStringLiteral("A")));
        qm::test::drainEvents();
        // The pick has to be stuck in the slow read at this point. If it were done already, the
        // change below would follow it instead of overtaking it.
        ASSERT_FALSE(first->done);
        change.run(*vm);
        // Releases the read of A, so the old pick carries on after the session has already moved.
        clock.advance(cloud::SlowReadCloud::kPause);
        settleEvents();
        ASSERT_TRUE(first->done);
        EXPECT_EQ(shopPref(), change.shop.value_or(QString()));
        // The hook must not have been called for A: it is called for B in the first case and not
        // at all in the other two.
        EXPECT_EQ(adopted, change.shop ? QStringList{*change.shop} : QStringList{});
        EXPECT_EQ(vm->watchedShop(), change.shop.value_or(QString()));
        EXPECT_FALSE(vm->shopAdmin()) << "A's standing applied";
        const auto stored = SharedPrefsService::routerMapOrNone();
        // For the later pick this is "Router B"; for the two endings no router may be stored.
        // "Router A" would mean that the old pick had gone on to the routers.
        EXPECT_EQ(stored ? stored->value(QStringLiteral("name")).toString() : QString(),
                  change.shop ? QStringLiteral("Router ") + *change.shop : QString());
    }
}

TEST_F(AuthSessionTest, StandingReachesTheScopesAndSignOutResetsThem) {
    docs().serverSet(
        QStringLiteral("shops/S/users/u1"),
        {{QStringLiteral("permissions"), QVariantList{QStringLiteral("router.admin")}},
         {QStringLiteral("voucher_credit"), 40},
         {QStringLiteral("blocked_plans"), QVariantMap{{QStringLiteral("r1"), QVariantList{QStringLiteral("1 Day")}}}}},
        true);
    // Uses the session's own listener, which writes into the scopes, in place of the recorder.
    auto vm = restored(true);
    // This state is process-wide and belongs to no view model, so something is put into it here to
    // show that the sign-out clears it.
    UpToDateSession::markCurrent(QStringLiteral("r1"));
    UpToDateSession::holdBack(QStringLiteral("r1"), {UpToDateStep::firewall});
    EXPECT_TRUE(scopes.can(ShopPermission::routerAdmin));
    // The list in the member document holds only router.admin, so the default voucher.create is
    // not there.
    EXPECT_FALSE(scopes.can(ShopPermission::voucherCreate));
    EXPECT_EQ(scopes.voucherCredit.credit, std::optional<qint64>(40));
    EXPECT_EQ(scopes.plans.blocked.at(QStringLiteral("r1")).count(QStringLiteral("1 Day")), 1u);
    // A ban takes every permission away before the sign-out completes.
    docs().serverSet(QStringLiteral("shops/S/users/u1"), {{QStringLiteral("is_banned"), true}}, true);
    // A single pass, not settleEvents(): the rights have to be gone while the sign-out is still
    // under way.
    qm::test::drainEvents();
    EXPECT_FALSE(scopes.can(ShopPermission::routerAdmin));
    settleEvents();
    EXPECT_EQ(scopes.shop.current, defaultShopPermissions());
    EXPECT_TRUE(scopes.plans.blocked.empty());
    // Back to an empty optional: the 40 of the last member must not limit or serve the next one.
    EXPECT_FALSE(scopes.voucherCredit.credit.has_value());
    // The up-to-date runs start afresh for the next member.
    EXPECT_FALSE(UpToDateSession::isCurrent(QStringLiteral("r1")));
    EXPECT_TRUE(UpToDateSession::heldBack(QStringLiteral("r1")).isEmpty());
}

TEST_F(AuthSessionTest, DeviceResetWipesPreferencesEvenWhenThePageIsGone) {
    auto vm = restored();
    run(SharedPrefsService::setLang(QStringLiteral("my")));
    run(SharedPrefsService::setRouterMap(
        QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}, {QStringLiteral("name"), QStringLiteral("Hall")}}));
    bool shown = true;
    // The sign-out ends the shop session, which navigates away from the page.
    vm->onSessionEnded = [&shown](std::optional<QString>) { shown = false; };
    int left = 0;
    // The first function tells whether the page is still shown and the second leaves it. The
    // sign-out inside turns `shown` to false, and the wipe has to go on all the same.
    run(DeviceReset::perform(
        vm.get(), [&shown] { return shown; }, [&left] { ++left; }));
    EXPECT_FALSE(SharedPrefsService::lang().has_value());
    EXPECT_FALSE(SharedPrefsService::routerMapOrNone().has_value());
    EXPECT_FALSE(SharedPrefsService::shopDocId().has_value());
    EXPECT_FALSE(SharedPrefsService::isLogin());
    EXPECT_FALSE(vm->user().has_value());
    // The page is already gone, so it must not be left a second time.
    EXPECT_EQ(left, 0);
}

TEST_F(AuthSessionTest, OpenedRouterOfAnotherShopMovesTheWatch) {
    // u1 owns T but has the plain role "user" there, so admin rights after the move can only come
    // from T's own owner_id.
    docs().serverSet(QStringLiteral("shops/T"), {{QStringLiteral("owner_id"), QStringLiteral("u1")}});
    docs().serverSet(QStringLiteral("shops/T/users/u1"), {{QStringLiteral("role"), QStringLiteral("user")}});
    auto vm = restored();
    EXPECT_FALSE(vm->shopAdmin());
    run(vm->adoptOpenedShop(QStringLiteral("T")));
    settleEvents();
    EXPECT_EQ(vm->watchedShop(), QStringLiteral("T"));
    EXPECT_EQ(shopPref(), QStringLiteral("T"));
    EXPECT_TRUE(vm->shopAdmin()); // the owner of T
    // Shows that the watch really moved: a removal in T now ends the session.
    docs().serverDelete(QStringLiteral("shops/T/users/u1"));
    settleEvents();
    EXPECT_EQ(endings, QStringList{AuthViewModel::kRemovedText});
}

TEST_F(AuthSessionTest, TheOwnerOfOneShopIsNoOwnerOfTheNextWhenItsDocumentCannotBeRead) {
    // u1 owns S and is a plain member of T.
    docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("u1")}}, true);
    // T belongs to "boss", so any admin standing after the move would have to be S's.
    docs().serverSet(QStringLiteral("shops/T"), {{QStringLiteral("owner_id"), QStringLiteral("boss")}});
    docs().serverSet(QStringLiteral("shops/T/users/u1"), {{QStringLiteral("email"), QStringLiteral("m@example.com")},
                                                          {QStringLiteral("role"), QStringLiteral("user")}});
    auto vm = restored();
    ASSERT_TRUE(vm->shopAdmin());
    // T's shop document and its owner cannot be read just now; its member document can.
    membership.ownerUnreadable = true;
    // Fails one document operation only, so that the watch on T's member document can still
    // answer.
    docs().failNext(cloud::codes::kUnavailable);
    // Marks where the standings published for T begin; those before it rightly show the owner of
    // S.
    const size_t before = published.size();
    run(vm->adoptOpenedShop(QStringLiteral("T")));
    settleEvents();
    EXPECT_EQ(vm->watchedShop(), QStringLiteral("T"));
    EXPECT_FALSE(vm->shopAdmin()) << "S's owner carried into T";
    EXPECT_EQ(vm->userPermissions(), MemberStanding::defaultPermissions());
    // At least one new standing is needed, otherwise the loop below would have nothing to look at
    // and pass.
    ASSERT_GT(published.size(), before);
    // Checks each standing and not just the last, as an admin standing that is corrected a moment
    // later would still have given rights in T.
    for (size_t i = before; i < published.size(); ++i) EXPECT_FALSE(published[i].admin) << "standing " << i;
}

// Here the admin right comes from the member's role in S and not from owning it. Moving to T has
// to drop it at once, without waiting for T's first answer.
TEST_F(AuthSessionTest, TheStandingOfOneShopIsNotHeldInTheNextBeforeItsMemberDocumentIsRead) {
    // u1 is an admin of S and a plain member of T.
    docs().serverSet(QStringLiteral("shops/S/users/u1"), {{QStringLiteral("role"), QStringLiteral("admin")}}, true);
    docs().serverSet(QStringLiteral("shops/T"), {{QStringLiteral("owner_id"), QStringLiteral("boss")}});
    docs().serverSet(QStringLiteral("shops/T/users/u1"), {{QStringLiteral("email"), QStringLiteral("m@example.com")},
                                                          {QStringLiteral("role"), QStringLiteral("user")}});
    auto vm = restored();
    ASSERT_TRUE(vm->shopAdmin());
    // T's documents cannot be read just now, and its watch has not answered yet.
    cloud::DocumentListener deliver;
    // Set only after the session is restored, so S is watched on the cloud as usual and T's watch
    // is the one held back.
    membership.held = &deliver;
    // Two operations in a row fail, so nothing read during the move can supply a standing for T.
    docs().failNext(cloud::codes::kUnavailable, 2);
    run(vm->adoptOpenedShop(QStringLiteral("T")));
    settleEvents();
    ASSERT_TRUE(deliver);
    EXPECT_EQ(vm->watchedShop(), QStringLiteral("T"));
    EXPECT_FALSE(vm->shopAdmin()) << "S's admin standing held in T";
    // The watch has not answered yet, so this is the standing the view model takes up by itself
    // when it changes shop.
    EXPECT_FALSE(vm->can(QStringLiteral("router.admin")));
    // T's member document arrives.
    cloud::DocumentSnapshot snap;
    snap.exists = true;
    // Delivers exactly what the server holds, so the standing below is the one that T's document
    // gives.
    snap.data = *docs().serverDoc(QStringLiteral("shops/T/users/u1"));
    deliver(snap);
    settleEvents();
    EXPECT_FALSE(vm->shopAdmin());
    EXPECT_EQ(vm->userPermissions(), MemberStanding::defaultPermissions());
    // Failed reads and a late watch are no removal, so the session must have gone on.
    EXPECT_TRUE(endings.isEmpty());
}

TEST_F(AuthSessionTest, NetworkFailureGivesNoConnectionText) {
    run(SharedPrefsService::setLogin(false));
    mem->memoryAccounts().setOffline(true);
    auto vm = restored();
    const auto result = run(vm->login(QStringLiteral("m@example.com"), QStringLiteral("secret-1")));
    EXPECT_EQ(result.status, LoginOutcome::Status::error);
    // The repository's own text for this case contains "network-request-failed". The view model
    // replaces it with a text meant for the member.
    EXPECT_EQ(result.message, AuthViewModel::kNoConnectionText);
    EXPECT_FALSE(SharedPrefsService::isLogin());
}

// An account check that answers only after the time limit.
class SlowAuthService : public AuthService {
public:
    SlowAuthService(FakeClock& clock, cloud::InMemoryAccounts& accounts)
        : AuthService(testCloud), clock_(clock), accounts_(accounts) {}
    // The arguments are taken by value, and the account is signed in only after 30 seconds on the
    // fake clock. The answer is thus a success, but one that comes after the view model has
    // stopped waiting.
    QCoro::Task<cloud::CloudUser> login(QString email, QString) override {
        co_await qm::delay(clock_, std::chrono::seconds(30));
        auto u = accounts_.signInAs(email);
        co_return u;
    }

private:
    FakeClock& clock_;
    cloud::InMemoryAccounts& accounts_;
};

TEST_F(AuthSessionTest, AbandonedSignInDoesNotSignTheDeviceInLater) {
    // Undoes the login flag, the shop and the account that SetUp prepared, so the view model
    // starts signed out and a later sign-in can be noticed.
    run(SharedPrefsService::setLogin(false));
    run(SharedPrefsService::setShopDocId(QString()));
    run(mem->accounts().signOut());
    // The order of these locals matters: they are destroyed in reverse, so the view model goes
    // before the repository, and the repository before the service.
    SlowAuthService slow(clock, mem->memoryAccounts());
    AuthRepository slowRepo(slow, SharedPrefsService::shared(), qm::authtest::minuteSeven());
    AuthViewModel vm(slowRepo, clock);
    settleEvents();
    // Started without waiting for it, because the clock has to be moved while the login is
    // pending.
    auto outcome = qm::test::capture(vm.login(QStringLiteral("late@example.com"), QStringLiteral("secret-1")));
    // After 20 seconds the view model has given up, but the service, which needs 30, has not
    // answered yet.
    clock.advance(std::chrono::seconds(20));
    settleEvents();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->value->message, AuthViewModel::kNoConnectionText);
    // 20 + 15 = 35 seconds, past the service's 30, so the late success arrives now. It must change
    // neither the login flag nor the user.
    clock.advance(std::chrono::seconds(15));
    settleEvents();
    EXPECT_FALSE(SharedPrefsService::isLogin());
    EXPECT_FALSE(vm.user().has_value());
}

// A cloud that refuses to sign the account out.
class RefusingSignOutService : public AuthService {
public:
    RefusingSignOutService() : AuthService(testCloud) {}
    QCoro::Task<> logout() override {
        throw AppException(QStringLiteral("Exception: sign-out refused"), FailureKind::unavailable);
        // Never reached, but it makes the function a coroutine. Without it the exception would be
        // thrown by the call itself and not come out of the awaited task.
        co_return;
    }
};

// A refused sign-out keeps the member signed in and the device as it is, and
// says why where the failures of detached work go.
TEST_F(AuthSessionTest, ARefusedSignOutKeepsTheSessionAndTheDevice) {
    RefusingSignOutService refusing;
    AuthRepository refusingRepo(refusing, SharedPrefsService::shared(), qm::authtest::minuteSeven());
    standing.published = &published;
    // Built by hand and not by restored(), which uses the fixture's repository and so a sign-out
    // that works.
    AuthViewModel vm(refusingRepo, clock, AuthSessionSeams{&membership, &standing});
    settleEvents();
    ASSERT_TRUE(vm.user().has_value());
    int ended = 0;
    vm.onSessionEnded = [&ended](std::optional<QString>) { ++ended; };
    QStringList reported;
    // The handler is process-wide and refers to a local list, so it is taken off again before the
    // test ends.
    qm::setAsyncErrorHandler(
        [&reported](const QString& tag, const QString& error, const QString&) { reported << tag + ": " + error; });
    // A setting that the device reset would wipe; its survival below shows that the reset stopped
    // at the failed sign-out.
    run(SharedPrefsService::setLang(QStringLiteral("my")));

    const Outcome<void> out = run(vm.logout());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.failure(), (Failure{FailureKind::unavailable, QStringLiteral("Exception: sign-out refused")}));
    int left = 0;
    // The page says it is still shown, so nothing but the failed sign-out keeps the reset from
    // leaving it.
    run(DeviceReset::perform(
        &vm, [] { return true; }, [&left] { ++left; }));
    qm::setAsyncErrorHandler({});

    // Two equal entries: one from the logout above and one from the logout inside the device
    // reset.
    EXPECT_EQ(reported, QStringList(2, QStringLiteral("AUTH LOGOUT: Exception: sign-out refused")));
    EXPECT_TRUE(vm.user().has_value());
    // The hook must stay silent, as it would take the member away from a session that is still
    // running.
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(SharedPrefsService::isLogin());
    EXPECT_EQ(shopPref(), QStringLiteral("S"));
    EXPECT_EQ(SharedPrefsService::lang(), std::optional<QString>(QStringLiteral("my")))
        << "no wipe after a failed sign-out";
    EXPECT_EQ(left, 0);
}

// The member a refused sign-out keeps signed in keeps its own standing (not
// the signed-out one, which holds voucher.create) and its watch.
TEST_F(AuthSessionTest, ARefusedSignOutKeepsTheMembersOwnStandingAndItsWatch) {
    // One permission and a credit of 20 differ from the signed-out standing in both values, so a
    // standing that was reset and not put back would be noticed.
    docs().serverSet(QStringLiteral("shops/S/users/u1"),
                     {{QStringLiteral("uid"), QStringLiteral("u1")},
                      {QStringLiteral("email"), QStringLiteral("m@example.com")},
                      {QStringLiteral("role"), QStringLiteral("user")},
                      {QStringLiteral("permissions"), QVariantList{QStringLiteral("voucher.print")}},
                      {QStringLiteral("voucher_credit"), 20}});
    RefusingSignOutService refusing;
    AuthRepository refusingRepo(refusing, SharedPrefsService::shared(), qm::authtest::minuteSeven());
    standing.published = &published;
    AuthViewModel vm(refusingRepo, clock, AuthSessionSeams{&membership, &standing});
    settleEvents();
    ASSERT_TRUE(vm.can(QStringLiteral("voucher.print")));
    ASSERT_FALSE(vm.can(QStringLiteral("voucher.create")));
    qm::setAsyncErrorHandler([](const QString&, const QString&, const QString&) {});
    const Outcome<void> out = run(vm.logout());
    // Taken off before the ASSERT below, which would leave the test early and keep the handler in
    // place.
    qm::setAsyncErrorHandler({});
    ASSERT_FALSE(out);
    ASSERT_TRUE(vm.user().has_value());
    // Looks at the view model and at the last published standing, since the two could disagree.
    // The ASSERT inside returns from this lambda only, which also keeps back() away from an empty
    // list.
    const auto check = [&](const char* when) {
        EXPECT_FALSE(vm.can(QStringLiteral("voucher.create"))) << when;
        EXPECT_FALSE(vm.can(QStringLiteral("sales.view"))) << when;
        EXPECT_TRUE(vm.can(QStringLiteral("voucher.print"))) << when;
        EXPECT_EQ(vm.voucherCredit(), std::optional<qint64>(20)) << when;
        ASSERT_FALSE(published.empty()) << when;
        EXPECT_EQ(published.back().permissions, QSet<QString>{QStringLiteral("voucher.print")}) << when;
        EXPECT_EQ(published.back().credit, std::optional<qint64>(20)) << when;
    };
    // No events have run since the logout returned, so the right standing must be there already
    // and not only after the watch has answered again.
    check("at once");
    settleEvents();
    check("once the watch answered");
    EXPECT_TRUE(vm.watching());
    EXPECT_EQ(vm.watchedShop(), QStringLiteral("S"));

    // The watch goes on: a ban still reaches the session, which ends it.
    docs().serverSet(QStringLiteral("shops/S/users/u1"), {{QStringLiteral("is_banned"), true}}, true);
    settleEvents();
    // If the failed logout had dropped the watch, the ban would never have arrived and the user
    // would still be set.
    EXPECT_FALSE(vm.user().has_value()) << "the ban was seen";
}

TEST_F(AuthSessionTest, ClaimPendingInvitesJoinsEvenWithoutPlaceholder) {
    docs().serverSet(QStringLiteral("shops/P"),
                     {{QStringLiteral("pending_invites"), QVariantList{QStringLiteral("new@example.com")}}});
    // P lists the address without a placeholder, while Q has one with a credit of 500. One call
    // has to claim both.
    docs().serverSet(QStringLiteral("shops/Q"),
                     {{QStringLiteral("pending_invites"), QVariantList{QStringLiteral("new@example.com")}}});
    docs().serverSet(QStringLiteral("shops/Q/users/ph"), {{QStringLiteral("email"), QStringLiteral("new@example.com")},
                                                          {QStringLiteral("status"), QStringLiteral("pending")},
                                                          {QStringLiteral("voucher_credit"), 500}});
    auto vm = restored();
    run(vm->claimPendingInvites(QStringLiteral("n1"), QStringLiteral(" New@Example.com")));
    // For P the uid is put on the list although there was no placeholder to take a member document
    // from.
    EXPECT_EQ(docs().serverDoc(QStringLiteral("shops/P"))->value(QStringLiteral("allowed_users")).toList(),
              QVariantList{QStringLiteral("n1")});
    const auto m = docs().serverDoc(QStringLiteral("shops/Q/users/n1"));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    // The allowance of 500 moves from the placeholder to the member document.
    EXPECT_EQ(m->value(QStringLiteral("voucher_credit")).toLongLong(), 500);
    EXPECT_FALSE(docs().serverDoc(QStringLiteral("shops/Q/users/ph")).has_value());
}

// A claim cut off part way either joins with the invite's member document or
// leaves the invite to claim again: never listed with the invite spent.
TEST_F(AuthSessionTest, AClaimCutOffPartWayLeavesTheInviteToClaimAgain) {
    const QString shop = QStringLiteral("shops/Q");
    const QString placeholder = QStringLiteral("shops/Q/users/ph");
    const QString joined = QStringLiteral("shops/Q/users/n1");
    auto vm = restored();
    // `after` is the number of document operations let through before one fails: 0 cuts the claim
    // off at its first, 4 lets four pass.
    for (int after = 0; after <= 4; ++after) {
        // Each round starts from an open invite again, without the member document that an earlier
        // round may have made.
        docs().serverDelete(joined);
        docs().serverSet(shop, {{QStringLiteral("pending_invites"), QVariantList{QStringLiteral("new@example.com")}}});
        docs().serverSet(placeholder, {{QStringLiteral("email"), QStringLiteral("new@example.com")},
                                       {QStringLiteral("status"), QStringLiteral("pending")},
                                       {QStringLiteral("voucher_credit"), 0}});
        // Only one operation fails. Any that the claim makes after it would work, so it must not
        // carry on as though the failed one had been done.
        docs().failNext(QStringLiteral("unavailable"), 1, after);
        run(vm->claimPendingInvites(QStringLiteral("n1"), QStringLiteral("new@example.com")));
        // Clears a fault that was not used up because the claim needed fewer operations. Left in
        // place, it would strike in the next round's setup or claim.
        docs().failNext(QStringLiteral("unavailable"), 0);
        const auto s = docs().serverDoc(shop);
        const bool listed = s->value(QStringLiteral("allowed_users")).toList().contains(QStringLiteral("n1"));
        // Both results are accepted, since the cut may fall before or after the join. What counts
        // is that the listing, the member document and the invite agree with each other.
        if (listed) {
            const auto m = docs().serverDoc(joined);
            ASSERT_TRUE(m.has_value()) << "listed without its member document, cut off after " << after;
            EXPECT_EQ(m->value(QStringLiteral("voucher_credit")).toLongLong(), 0) << after;
        } else {
            // Not listed means that nothing was taken: the address and its placeholder must both
            // still be there, or the invite could not be claimed again in full.
            EXPECT_TRUE(
                s->value(QStringLiteral("pending_invites")).toList().contains(QStringLiteral("new@example.com")))
                << "the invite is gone, cut off after " << after;
            EXPECT_TRUE(docs().serverDoc(placeholder).has_value()) << after;
        }
    }
}

} // namespace
} // namespace qm::auth_vm_tests
