// The members service on the embedded cloud (its rules in force) and, for
// injected failures, on the in-memory double.

#include "tests/features/admin/admin_test_fixture.h"

#include "core/services/membership/shop_permission.h"
#include "core/utils/async.h"
#include "tests/support/cloud/forwarding_store.h"
#include "tests/support/task_outcome.h"

#include <utility>

namespace qm::admintest {
namespace {

using cloud::Cloud;

// The refusal expected for a change while session.manage is false. It is taken from
// shopPermissionDenied, so the tests follow that function's wording.
const QString kNoPermission = shopPermissionDenied(ShopPermission::accountsManage);

class MembersService : public AdminCloud {};

TEST_F(MembersService, TheListHidesTheSupportAccountFromEveryone) {
    // Of the five documents under shops/S/users the list shows four: owner, admin, member and
    // pend1. memberDocs still holds the support account's document, so the hiding happens between
    // the read and members().
    openAs(QStringLiteral("admin@s.test"));
    EXPECT_FALSE(vm->isLoading());
    EXPECT_EQ(vm->memberDocs()->size(), 5u);
    EXPECT_EQ(vm->members().size(), 4u);
    for (const auto& m : vm->members()) EXPECT_NE(m.id, support);
    EXPECT_TRUE(vm->saleTracking());

    openAs(QStringLiteral("owner@s.test"));
    EXPECT_EQ(vm->memberDocs()->size(), 5u);
    EXPECT_EQ(vm->members().size(), 4u) << "the owner does not see the support account either";

    // Without a shop, initialize has to end with an error and also lower the loading flag, or the
    // panel would go on showing a load that never ends.
    session.shop.reset();
    test::run(vm->initialize());
    EXPECT_EQ(vm->error(), std::optional<QString>("Shop not found"));
    EXPECT_FALSE(vm->isLoading());
}

TEST_F(MembersService, AnInviteStoresTheAddressTrimmedInLowerCase) {
    openAs(QStringLiteral("admin@s.test"));
    // An account exists: it is found through the cloud and joins at once.
    test::run(vm->inviteUserToShop(QStringLiteral(" Ann@X.com "), QStringLiteral("user")));
    EXPECT_FALSE(vm->error()) << vm->error()->toStdString();
    const auto joined = stored(doc(ann));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->value("email").toString(), "ann@x.com");
    EXPECT_EQ(joined->value("name").toString(), "Ann");
    EXPECT_EQ(joined->value("status").toString(), "active");
    EXPECT_EQ(joined->value("uid").toString(), ann);
    EXPECT_TRUE(allowed().contains(ann));

    // No account: a pending invite and its placeholder.
    test::run(vm->inviteUserToShop(QStringLiteral("  Bob.Lee@X.com"), QStringLiteral("admin")));
    EXPECT_FALSE(vm->error());
    EXPECT_TRUE(invites().contains("bob.lee@x.com"));
    // The test does not know the placeholder's id, so it finds the document by its stored address.
    // The uid field repeats the document's own id, because there is no account to name yet, and
    // the role chosen in the invite is already on it.
    const auto placeholders = cloud->embeddedDocuments().queryTrusted(
        cloud::Query(QStringLiteral("shops/S/users")).whereEqual("email", "bob.lee@x.com"));
    ASSERT_EQ(placeholders.size(), 1);
    const auto& p = placeholders.docs[0];
    EXPECT_EQ(p.data.value("name").toString(), "Bob.Lee");
    EXPECT_EQ(p.data.value("status").toString(), "pending");
    EXPECT_EQ(p.data.value("role").toString(), "admin");
    EXPECT_EQ(p.data.value("uid").toString(), p.id);
    EXPECT_FALSE(vm->isBusy());
    // Four members were listed at the start; Ann and the placeholder for Bob.Lee make six.
    EXPECT_EQ(vm->members().size(), 6u) << "the list was read again";
}

TEST_F(MembersService, AnInviteIsRefusedBeforeAnyLookupWithItsOwnText) {
    openAs(QStringLiteral("admin@s.test"));
    const int before = memberCount();
    const std::vector<std::tuple<QString, bool, QString>> cases = {
        {cloud::kSupportAccountEmail.toUpper(), true,
         "That address belongs to Quillmeade support, which already has access to your shop. There is nothing to "
         "invite."},
        {" Ann+shop@Gmail.com", true,
         "Google sign-in gives Quillmeade the plain address, without the \"+\" part, so this invite could never be "
         "claimed. Invite ann@gmail.com instead."},
        {"+x@googlemail.com", true,
         "Google sign-in gives Quillmeade the plain address, without the \"+\" part, so this invite could never be "
         "claimed."},
        {"PAT@s.test", true, "This user is already in the workspace or has a pending invite."},
        {"member@s.test", true, "This user is already in the workspace or has a pending invite."},
        {"ann@x.com", false, kNoPermission},
    };
    for (const auto& [address, manage, text] : cases) {
        session.manage = manage;
        test::run(vm->inviteUserToShop(address, QStringLiteral("user")));
        EXPECT_EQ(vm->error().value_or("<none>"), text) << address.toStdString();
        EXPECT_FALSE(vm->isBusy());
    }
    session.manage = true;
    session.shop.reset();
    test::run(vm->inviteUserToShop(QStringLiteral("ann@x.com"), QStringLiteral("user")));
    EXPECT_EQ(vm->error(), std::optional<QString>("No shop selected."));
    // Checked once, after the refusals: one that had still written a member document or an invite
    // would show here as a higher count or a second address.
    EXPECT_EQ(memberCount(), before);
    EXPECT_EQ(invites(), (QVariantList{"pat@s.test"}));
    EXPECT_EQ(AdminUsersViewModel::gmailPlusPlainAddress("ann+a@example.com"), std::nullopt);
    EXPECT_EQ(AdminUsersViewModel::gmailPlusPlainAddress("ann@gmail.com"), std::nullopt);
}

TEST_F(MembersService, ACreatedAccountJoinsWithoutSigningTheAdminOut) {
    openAs(QStringLiteral("admin@s.test"));
    test::run(vm->createNewUserAndAddToShop(QStringLiteral(" New@S.test "), kPassword, QStringLiteral("  "),
                                            QStringLiteral("user")));
    EXPECT_FALSE(vm->error()) << vm->error()->toStdString();
    // The new account must not take over the session: the admin has to be the current user
    // afterwards, since the actions that follow run with the admin's rights.
    EXPECT_EQ(cloud->accounts().currentUser()->email, "admin@s.test");
    const auto found = cloud->embeddedAccounts().accountByEmail(QStringLiteral("new@s.test"));
    ASSERT_TRUE(found);
    EXPECT_TRUE(allowed().contains(found->uid));
    EXPECT_EQ(stored(doc(found->uid))->value("name").toString(), "new");
    // A created account gets two documents, one in the shop and one under users with the same uid.
    // The shop's document has no status field, unlike that of a member who joined by invite, where
    // it is active.
    EXPECT_EQ(stored(QStringLiteral("users/") + found->uid)->value("email").toString(), "new@s.test");
    EXPECT_FALSE(stored(doc(found->uid))->contains("status"));

    const std::vector<std::pair<QString, QString>> refused = {
        {"ann@x.com", "An account with this email already exists globally. Please 'Invite' them instead."},
        {"not-an-address", "Firebase rejected this format. Please provide a valid email address."},
        {"member@s.test", "This user is already in the workspace."},
        {cloud::kSupportAccountEmail,
         "That address belongs to Quillmeade support, which already has access to your shop. There is nothing to add."},
    };
    for (const auto& [address, text] : refused) {
        test::run(vm->createNewUserAndAddToShop(address, kPassword, QStringLiteral("X"), QStringLiteral("user")));
        EXPECT_EQ(vm->error().value_or("<none>"), text) << address.toStdString();
    }
    // Five characters, one short of the least length.
    test::run(vm->createNewUserAndAddToShop(QStringLiteral("short@s.test"), QStringLiteral("12345"), QString(),
                                            QStringLiteral("user")));
    EXPECT_EQ(vm->error().value_or("<none>"), "The password is too weak. Please use at least 6 characters.");

    session.shop.reset();
    // The error about the weak password is still standing. It is dismissed first, or the check
    // below could not tell a silent return from an old message.
    vm->dismissAccountActionError();
    test::run(vm->createNewUserAndAddToShop(QStringLiteral("quiet@s.test"), kPassword, QString(), "user"));
    EXPECT_FALSE(vm->error()) << "no shop: nothing done, nothing shown";
    EXPECT_FALSE(cloud->embeddedAccounts().accountByEmail(QStringLiteral("quiet@s.test")));
}

TEST_F(MembersService, GuardsRefuseInTheirOrderWithTheirTexts) {
    openAs(QStringLiteral("admin@s.test"));
    using Op = std::function<void()>;
    const QString kOwnership = QStringLiteral("Could not confirm who owns this workspace, so nothing was changed.");
    // The operation is kept as a closure so that the same table can run twice, first with the
    // right to manage accounts and then without it.
    struct Case {
        const char* what;
        Op op;
        QString text;
    };
    // The targets are the owner, an admin and the support account, followed by bad arguments for a
    // plain member. The id a.b is refused for its form alone, since that member may have a plan
    // list, and 51 is the smallest amount that exceeds the balance of 50.
    const std::vector<Case> cases = {
        {"remove the owner", [&] { test::run(vm->removeUser(owner)); }, "The shop owner cannot be removed."},
        {"demote the owner", [&] { test::run(vm->demoteToUser(owner)); }, "The shop owner cannot be demoted."},
        {"ban the owner", [&] { test::run(vm->banUser(owner)); }, "The shop owner cannot be banned."},
        {"owner permissions", [&] { test::run(vm->setPermissions(owner, QStringList{})); },
         "The shop owner always has every permission."},
        {"owner screens", [&] { test::run(vm->setScreenHidden(owner, true)); },
         "The shop owner always sees every screen."},
        {"owner plans", [&] { test::run(vm->setBlockedPlans(owner, "r1", {"Day"})); },
         "The shop owner always has every plan."},
        {"owner allowance", [&] { test::run(vm->addCredit(owner, 10, false)); },
         "The shop owner has no voucher credit limit."},
        {"admin allowance", [&] { test::run(vm->setCredit(admin, 10, true)); },
         "Admins have no voucher credit limit. Demote to a user to set one."},
        {"admin plans", [&] { test::run(vm->setBlockedPlans(admin, "r1", {"Day"})); },
         "Plan access applies to standard users only."},
        {"router id form", [&] { test::run(vm->setBlockedPlans(member, "a.b", {"Day"})); },
         "This router cannot have a plan list."},
        {"promote support", [&] { test::run(vm->promoteToAdmin(support)); },
         "The Quillmeade support account cannot be changed here."},
        {"remove support", [&] { test::run(vm->removeUser(support)); },
         "The Quillmeade support account cannot be changed here."},
        {"deduct too much", [&] { test::run(vm->deductVoucherCredit(member, 51, false)); },
         "Cannot subtract more than the balance (50)."},
    };
    // Taken before either pass, so the comparison further down covers the refusals with the right
    // and those without it.
    const auto snapshot = cloud->embeddedDocuments().queryTrusted(cloud::Query(QStringLiteral("shops/S/users")));
    for (const auto& c : cases) {
        c.op();
        EXPECT_EQ(vm->error().value_or("<none>"), c.text) << c.what;
        EXPECT_FALSE(vm->isBusy()) << c.what;
    }
    // Without accounts.manage every change is refused first.
    session.manage = false;
    // Without the right the same operations give one common text in place of their own, which
    // shows that the permission is checked before the owner, the support account and the amount.
    for (const auto& c : cases) {
        c.op();
        EXPECT_EQ(vm->error().value_or("<none>"), kNoPermission) << c.what;
    }
    const auto after = cloud->embeddedDocuments().queryTrusted(cloud::Query(QStringLiteral("shops/S/users")));
    ASSERT_EQ(after.size(), snapshot.size());
    // Compares position by position, which relies on both queries returning the documents in the
    // same order. The sizes are asserted equal first, so the index stays within the snapshot.
    for (int i = 0; i < after.size(); ++i) EXPECT_EQ(after.docs[i].data, snapshot.docs[i].data);
    EXPECT_EQ(stored(doc(member))->value("voucher_credit").toInt(), 50);

    // Out-of-range amounts do nothing and show nothing.
    session.manage = true;
    vm->dismissAccountActionError();
    test::run(vm->addCredit(member, 0, false));
    test::run(vm->deductVoucherCredit(member, -1, false));
    EXPECT_FALSE(vm->error());
    // Zero is out of range for adding, but it is a valid limit: setCredit stores it, and a member
    // with a limit of 0 differs from one with no limit.
    test::run(vm->setCredit(member, 0, false));
    EXPECT_FALSE(vm->error());
    EXPECT_EQ(stored(doc(member))->value("voucher_credit").toInt(), 0);
    // After clearCredit there is no limit at all, so subtracting 5 is refused for that reason and
    // not for exceeding a balance of 0.
    test::run(vm->clearCredit(member, false));
    test::run(vm->deductVoucherCredit(member, 5, false));
    EXPECT_EQ(vm->error().value_or("<none>"), "This member has no voucher credit limit to subtract from.");
    // The two entries come from setCredit and clearCredit. The refused operations and the amounts
    // 0 and -1 leave nothing in the history.
    EXPECT_EQ(test::run(vm->creditHistory(member)).size(), 2u);
}

TEST_F(MembersService, StandingChangesWriteTheirFieldsAndClearAnEarlierRefusal) {
    openAs(QStringLiteral("admin@s.test"));
    // Removing the owner is refused and leaves an error standing. The promotion after it has to
    // clear that error, or a change that succeeded would be shown beside an old refusal.
    test::run(vm->removeUser(owner));
    ASSERT_TRUE(vm->error());
    test::run(vm->promoteToAdmin(member));
    EXPECT_FALSE(vm->error());
    EXPECT_EQ(stored(doc(member))->value("role").toString(), "admin");
    test::run(vm->demoteToUser(member));
    EXPECT_EQ(stored(doc(member))->value("role").toString(), "user");
    // A ban is stored in two fields, the role disabled and is_banned, and lifting it has to turn
    // both back. Checking one alone would miss a member whose two fields contradict each other.
    test::run(vm->banUser(member));
    EXPECT_EQ(stored(doc(member))->value("role").toString(), "disabled");
    EXPECT_TRUE(stored(doc(member))->value("is_banned").toBool());
    test::run(vm->unbanUser(member));
    EXPECT_EQ(stored(doc(member))->value("role").toString(), "user");
    EXPECT_FALSE(stored(doc(member))->value("is_banned").toBool());

    test::run(vm->setPermissions(member, QStringList{"voucher.print", "sales.view"}));
    EXPECT_EQ(stored(doc(member))->value("permissions").toList(), (QVariantList{"voucher.print", "sales.view"}));
    // nullopt takes the field away altogether, which is not the same as storing an empty list.
    test::run(vm->setPermissions(member, std::nullopt));
    EXPECT_FALSE(stored(doc(member))->contains("permissions"));
    test::run(vm->setScreenHidden(member, true));
    EXPECT_TRUE(vm->isScreenHiddenFor(member));
    test::run(vm->setScreenHidden(member, false));
    EXPECT_FALSE(vm->isScreenHiddenFor(member));
    // Starts from the fixture's Day on r1. Adding Week for r2 leaves r1 alone, and an empty set
    // for r1 then removes its key, so the map ends with r2 only and no empty entry stays behind.
    EXPECT_EQ(vm->blockedPlansFor(member, "r1"), (QSet<QString>{"Day"}));
    test::run(vm->setBlockedPlans(member, "r2", {"Week"}));
    test::run(vm->setBlockedPlans(member, "r1", {}));
    EXPECT_EQ(stored(doc(member))->value("blocked_plans").toMap(), (QVariantMap{{"r2", QVariantList{"Week"}}}));
    EXPECT_FALSE(vm->error());

    // A failed write of a role change reaches the caller (here the rules refuse a plain member).
    openAs(QStringLiteral("member@s.test"));
    // The two actions report a refused write differently. promoteToAdmin lets the cloud's
    // exception out, and the busy flag must come down on that path too. setPermissions keeps the
    // exception in and puts its text in error, with the code but without an "Exception: " prefix.
    EXPECT_THROW(test::run(vm->promoteToAdmin(admin)), cloud::CloudException);
    EXPECT_FALSE(vm->isBusy());
    test::run(vm->setPermissions(admin, QStringList{}));
    EXPECT_TRUE(vm->error()->contains("permission-denied")) << vm->error()->toStdString();
    EXPECT_FALSE(vm->error()->contains("Exception: "));
}

TEST_F(MembersService, RemovingAMemberTakesItsAccessAndThePendingInviteItsAddress) {
    openAs(QStringLiteral("admin@s.test"));
    // The document and the uid in allowed_users must go together: the list is read from the
    // documents, so a uid left behind would keep its access with no row to remove it by.
    test::run(vm->removeUser(member));
    EXPECT_FALSE(vm->error());
    EXPECT_FALSE(stored(doc(member)));
    EXPECT_FALSE(allowed().contains(member));
    // pend1 has no entry in allowed_users; what ties it to the shop is its address in
    // pending_invites. The call passes just the document id, so the address has to be found from
    // the document while it still exists.
    test::run(vm->removeUser(QStringLiteral("pend1")));
    EXPECT_FALSE(stored(doc("pend1")));
    EXPECT_TRUE(invites().isEmpty()) << "the removed invite cannot be claimed later";
    // Owner and admin are left of the four listed at the start.
    EXPECT_EQ(vm->members().size(), 2u);

    // Not even the owner removes the support account.
    openAs(QStringLiteral("owner@s.test"));
    // Asked by the owner to show that the refusal depends on the target and not on the role of the
    // person asking.
    test::run(vm->removeUser(support));
    EXPECT_EQ(vm->error(), std::optional<QString>("The Quillmeade support account cannot be changed here."));
    EXPECT_TRUE(stored(doc(support)));
    EXPECT_TRUE(allowed().contains(support));
}

TEST_F(MembersService, PasswordActionsRefuseWithTheirCodes) {
    openAs(QStringLiteral("admin@s.test"));
    // 128 characters is the longest password accepted and must reach the gateway. The table below
    // starts with 129, which must not.
    const QString p128(128, QLatin1Char('a'));
    EXPECT_TRUE(test::run(vm->setStaffPassword(member, p128)));
    ASSERT_EQ(passwords.sets.size(), 1u);
    EXPECT_EQ(passwords.sets[0].uid, member);
    EXPECT_EQ(passwords.sets[0].shopId, "S");

    struct Case {
        QString uid, password, code, text;
    };
    // The signed-in admin gets self and not not-plain-staff, although its role is not that of a
    // standard user, so the check for oneself comes first. not-plain-staff covers the owner, the
    // pending pend1 and the unlisted ghost; the text tells the last one apart, because there a
    // refresh may help.
    const std::vector<Case> cases = {
        {member, QString(129, QLatin1Char('a')), "weak-password",
         "The password must be 6 to 128 characters, with no space at either end."},
        {member, " secret1", "weak-password", "The password must be 6 to 128 characters, with no space at either end."},
        {member, "12345", "weak-password", "The password must be 6 to 128 characters, with no space at either end."},
        {admin, "secret-1", "self", "You cannot change your own password here."},
        {owner, "secret-1", "not-plain-staff", "Passwords can be set only for a standard user."},
        {"pend1", "secret-1", "not-plain-staff", "Passwords can be set only for a standard user."},
        {"ghost", "secret-1", "not-plain-staff", "This member is not in the list. Refresh and try again."},
        {support, "secret-1", "support", "The Quillmeade support account cannot be changed here."},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(test::run(vm->setStaffPassword(c.uid, c.password))) << c.text.toStdString();
        EXPECT_EQ(vm->accountActionCode().value_or("<none>"), c.code) << c.text.toStdString();
        EXPECT_EQ(vm->error().value_or("<none>"), c.text);
    }
    // Still the one call made with the accepted password: none of the refused cases got as far as
    // the gateway.
    EXPECT_EQ(passwords.sets.size(), 1u);

    // A failure thrown by the gateway keeps its own code and text on the way to the screen.
    // Dismissing has to clear both, as together they describe one outcome.
    passwords.setFailure = StaffPasswordException("other-shop", "works elsewhere");
    EXPECT_FALSE(test::run(vm->setStaffPassword(member, "secret-1")));
    EXPECT_EQ(vm->accountActionCode(), std::optional<QString>("other-shop"));
    EXPECT_EQ(vm->error(), std::optional<QString>("works elsewhere"));
    vm->dismissAccountActionError();
    EXPECT_FALSE(vm->error());
    EXPECT_FALSE(vm->accountActionCode());

    session.manage = false;
    EXPECT_FALSE(test::run(vm->sendResetEmail(member)));
    EXPECT_EQ(vm->accountActionCode(), std::optional<QString>("permission"));
    session.manage = true;
    EXPECT_TRUE(test::run(vm->sendResetEmail(member)));
    // The caller passes a uid and the gateway receives an address, so the view model looks the
    // address up in the member's data.
    EXPECT_EQ(passwords.resets, QStringList{"member@s.test"});
    // Here the cloud's code is not passed on, as it is for a password: too-many-requests becomes
    // reset-failed, and just the text is kept.
    passwords.resetFailure = cloud::authError("too-many-requests", "Slow down.");
    EXPECT_FALSE(test::run(vm->sendResetEmail(member)));
    EXPECT_EQ(vm->accountActionCode(), std::optional<QString>("reset-failed"));
    EXPECT_EQ(vm->error(), std::optional<QString>("Slow down."));
    // Takes the address away without the view model knowing, then reads the list again so that it
    // learns of it. resetFailure is still set, so getting no-email and not reset-failed shows that
    // the missing address stops the action before the gateway is called.
    cloud->embeddedDocuments().commitTrusted(
        cloud::WriteBatch().update(doc(member), {{"email", cloud::FieldValue::deleteField()}}));
    test::run(vm->fetchUsers(false));
    EXPECT_FALSE(test::run(vm->sendResetEmail(member)));
    EXPECT_EQ(vm->accountActionCode(), std::optional<QString>("no-email"));
}

// A sale flag read that answers after the stored router changed belongs to
// the router it was asked for, not to the one stored now.
constexpr std::chrono::seconds kSlowFlagRead{5};

TEST_F(MembersService, ASaleFlagAnsweredAfterARouterSwitchIsNotShownForTheNewRouter) {
    struct Case {
        const char* what;
        bool r1Flag;
        // r2's flag, when it is read before r1's answer comes.
        std::optional<bool> r2Flag;
        bool shown;
    };
    // In the first case r2 already shows true, and r1's late false must not turn it off. In the
    // second nothing has been read for r2, so r1's late true must not turn the flag on and it
    // stays false.
    const std::vector<Case> cases = {
        {"the new router's flag read first", false, true, true},
        {"no read of the new router yet", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // r1 answers late.
        auto reader = [this, c](QString routerId) -> QCoro::Task<bool> {
            // A router other than r1 is answered at once. The answer for r1 waits on the fake
            // clock, so the test decides when it arrives.
            if (routerId != QStringLiteral("r1")) co_return c.r2Flag.value_or(false);
            co_await delay(clock, kSlowFlagRead);
            co_return c.r1Flag;
        };
        AdminUsersViewModel::Deps deps{
            cloud->documents(), cloud->accounts(), cloud->functions(), session, *credit, passwords, reader};
        AdminUsersViewModel members(deps);
        // The case before left the session on r2. The view model is new for each case, so no flag
        // is carried over.
        session.router = QStringLiteral("r1");
        // Starts the read for r1 and keeps its outcome without waiting for it. Asserting that it
        // is not done yet proves that the switch to r2 falls inside the read.
        auto late = test::capture(members.refreshSaleTracking());
        test::drainEvents();
        ASSERT_FALSE(late->done);
        session.router = QStringLiteral("r2");
        if (c.r2Flag) test::run(members.refreshSaleTracking());
        int changes = 0;
        // Connected after the read for r2, so the change made by that read is not counted and a
        // signal seen from here on comes from the late answer.
        QObject::connect(&members, &AdminUsersViewModel::saleTrackingChanged, [&changes] { ++changes; });
        clock.advance(kSlowFlagRead);
        test::drainEvents();
        ASSERT_TRUE(late->done);
        EXPECT_EQ(members.saleTracking(), c.shown);
        // The value alone is not enough: a flag that went on and straight off again would end up
        // right, yet the screen would have flickered.
        EXPECT_EQ(changes, 0);
    }
    session.router = QStringLiteral("r1");
}

// --- a switch of shop while an action or a read is out ---

// The admin is also an admin of shop "T", where the plain member works too.
// The owner read, or a commit, can move the session to "T" (as a shop choice
// elsewhere in the program does) while the members service waits for it.
class MembersServiceShopSwitch : public AdminCloud {
protected:
    // The cloud's documents, with hooks run once before the next commit and
    // once after the next query has been answered.
    struct CommitHookStore final : cloud::ForwardingStore {
        using ForwardingStore::ForwardingStore;
        std::function<void()> beforeCommit;
        std::function<void()> afterQuery;
        QCoro::Task<> commit(cloud::WriteBatch batch) override {
            // The hook is emptied before it runs, so it fires once even if it leads to another
            // commit. This is a plain function and not a coroutine, so the hook has finished
            // before the inner commit is called.
            if (auto hook = std::exchange(beforeCommit, {})) hook();
            return inner().commit(batch);
        }
        QCoro::Task<cloud::QuerySnapshot> query(cloud::Query q, cloud::Source source) override {
            // The snapshot is taken before the hook runs, so it belongs to the shop the query
            // named even when the hook moves the session. A hook that loads another list comes
            // back through this function, and finds afterQuery already empty.
            auto snap = co_await inner().query(q, source);
            if (auto hook = std::exchange(afterQuery, {})) hook();
            co_return snap;
        }
    };
    std::unique_ptr<CommitHookStore> store;
    // Arms a single switch. The owner reader sets it back to false when it fires, so a test can
    // look at it afterwards to learn whether the switch took place.
    bool switchOnOwnerRead = false;
    static QString docT(const QString& uid) { return QStringLiteral("shops/T/users/") + uid; }
    // The session moves first, since initialize loads the shop it names. The load is started and
    // not waited for, because this runs inside a call the view model is still waiting on; the test
    // has to drain the events before it looks at the list.
    void switchToT() {
        session.shop = QStringLiteral("T");
        detach(vm->initialize(), QStringLiteral("TEST SWITCH"));
    }

    void SetUp() override {
        AdminCloud::SetUp();
        // T has two member documents, against five in S, so the size of memberDocs already tells
        // which shop was read. member is in both shops under one uid, so a change sent to the
        // wrong shop would find a document there to alter.
        cloud->embeddedDocuments().commitTrusted(
            cloud::WriteBatch()
                .set(QStringLiteral("shops/T"),
                     {{"owner_id", "t-owner"}, {"allowed_users", QVariantList{"t-owner", admin, member}}})
                .set(docT(admin), {{"role", "admin"}, {"email", "admin@s.test"}, {"name", "Adam"}})
                .set(docT(member), {{"role", "user"}, {"email", "member@s.test"}, {"name", "Mia"}}));
        store = std::make_unique<CommitHookStore>(cloud->documents());
        // Replaces the view model AdminCloud built, so that its document calls pass the hooks.
        // credit was built over the cloud's own documents, so what it writes does not. The last
        // entry tells who owns a shop: it may move the session first, yet it answers for the shop
        // id it was given.
        AdminUsersViewModel::Deps deps{
            *store,
            cloud->accounts(),
            cloud->functions(),
            session,
            *credit,
            passwords,
            [this](QString) -> QCoro::Task<bool> { co_return tracking; },
            [this](QString shopId) -> QCoro::Task<std::optional<QString>> {
                if (std::exchange(switchOnOwnerRead, false)) switchToT();
                co_return stored(QStringLiteral("shops/") + shopId)->value(QStringLiteral("owner_id")).toString();
            }};
        vm = std::make_unique<AdminUsersViewModel>(deps);
    }
    void openS() {
        // The case before may have left the session in another shop, and initialize loads
        // whichever shop the session names, so this comes before openAs.
        session.shop = QStringLiteral("S");
        openAs(QStringLiteral("admin@s.test"));
        ASSERT_EQ(vm->shopId(), std::optional<QString>("S"));
    }
};

TEST_F(MembersServiceShopSwitch, AChangeLandsInTheShopItWasChosenInWhenTheSessionMovesMeanwhile) {
    struct Case {
        const char* what;
        std::function<void()> op;
        // Receives nullopt when the document is gone. The changes therefore test d before reading
        // a field, and the removal takes its absence as success.
        std::function<bool(const std::optional<QVariantMap>&)> landed; // on the member's document in "S"
    };
    // In this order: a banned member has no plan list, and the removal comes last.
    const std::vector<Case> cases = {
        {"permissions", [&] { test::run(vm->setPermissions(member, QStringList{"voucher.print"})); },
         [](const auto& d) { return d && d->value("permissions").toList() == QVariantList{"voucher.print"}; }},
        {"screens", [&] { test::run(vm->setScreenHidden(member, true)); },
         [](const auto& d) { return d && d->value("hidden_screens").toList() == QVariantList{"vouchers.virtual"}; }},
        {"plans", [&] { test::run(vm->setBlockedPlans(member, "r1", {"Week"})); },
         [](const auto& d) {
             return d && d->value("blocked_plans").toMap().value("r1").toList() == QVariantList{"Week"};
         }},
        {"allowance", [&] { test::run(vm->addCredit(member, 5, false)); },
         [](const auto& d) { return d && d->value("voucher_credit").toInt() == 55; }},
        {"ban", [&] { test::run(vm->banUser(member)); },
         [](const auto& d) { return d && d->value("is_banned").toBool(); }},
        {"remove", [&] { test::run(vm->removeUser(member)); }, [](const auto& d) { return !d; }},
    };
    for (const auto& c : cases) {
        openS();
        // The same person's document in T before the change. Comparing it whole afterwards catches
        // a write to the wrong shop whatever field it touched.
        const auto inT = stored(docT(member));
        // Armed after openS, so the switch is set off by the owner read of the change itself and
        // not by one made while the list was loading.
        switchOnOwnerRead = true;
        c.op();
        // Lets the load of T that began in the middle of the change come to its end before the
        // checks.
        test::drainEvents();
        EXPECT_FALSE(switchOnOwnerRead) << c.what << ": the session moved while the change was out";
        EXPECT_FALSE(vm->error()) << c.what << ": " << vm->error().value_or("").toStdString();
        EXPECT_TRUE(c.landed(stored(doc(member)))) << c.what << ": the change lands in the shop it was chosen in";
        EXPECT_TRUE(stored(docT(member)) == inT) << c.what << ": the other shop's member is left as it was";
        // Matters most for the removal: taking the uid out of T's allowed_users would shut the
        // person out of a shop where nobody asked for it.
        EXPECT_TRUE(stored(QStringLiteral("shops/T"))->value("allowed_users").toList().contains(member)) << c.what;
    }
}

TEST_F(MembersServiceShopSwitch, AListReadOfTheShopLeftBehindDoesNotReplaceTheNewShopsList) {
    openS();
    ASSERT_EQ(vm->members().size(), 4u);
    bool switched = false;
    // Runs when S's answer has been read but not yet handed to the view model, so the members of S
    // reach it after the session has moved to T.
    store->afterQuery = [&] {
        switched = true;
        switchToT();
    };
    test::run(vm->fetchUsers(true));
    test::drainEvents();
    // Without this the test could pass on a hook that did not run.
    ASSERT_TRUE(switched);
    EXPECT_EQ(vm->shopId(), std::optional<QString>("T"));
    QStringList ids;
    for (const auto& m : vm->members()) ids << m.id;
    // Sorted on both sides because the cloud makes the uids, so their order is not known
    // beforehand.
    ids.sort();
    QStringList expected{admin, member};
    expected.sort();
    EXPECT_EQ(ids, expected) << "the list is the shop the session is in";
    EXPECT_EQ(vm->memberDocs()->size(), 2u);
    // The read that was overtaken had been asked to show loading. The flag must come down although
    // its answer is not used.
    EXPECT_FALSE(vm->isLoading());
    EXPECT_FALSE(vm->error());
}

TEST_F(MembersServiceShopSwitch, AShopWhoseListIsNotReadShowsNoneOfTheShopLeftBehind) {
    struct Case {
        const char* what;
        std::optional<QString> shop;
        const char* error;
    };
    // In "U" the admin is banned: the rules refuse it the list.
    cloud->embeddedDocuments().commitTrusted(
        cloud::WriteBatch()
            .set(QStringLiteral("shops/U"),
                 {{"owner_id", "u-owner"}, {"allowed_users", QVariantList{"u-owner", admin}}})
            .set(QStringLiteral("shops/U/users/") + admin,
                 {{"role", "disabled"}, {"is_banned", true}, {"email", "admin@s.test"}}));
    // Two ways to end up without a list: with no shop there is nothing to read, and for U the read
    // is made and refused. Both have to clear what was shown before.
    const std::vector<Case> cases = {
        {"no shop", std::nullopt, "Shop not found"},
        {"a list the cloud refuses", QStringLiteral("U"), "Missing or insufficient permissions"},
    };
    for (const auto& c : cases) {
        // Fills the list from S first, so that an empty list at the end is the work of the change
        // of shop and not just the starting state.
        openS();
        ASSERT_EQ(vm->members().size(), 4u) << c.what;
        session.shop = c.shop;
        test::run(vm->initialize());
        test::drainEvents();
        EXPECT_EQ(vm->shopId(), c.shop) << c.what;
        EXPECT_TRUE(vm->error().value_or("").contains(QLatin1String(c.error)))
            << c.what << ": " << vm->error().value_or("<none>").toStdString();
        EXPECT_TRUE(vm->members().empty()) << c.what << ": no member of shop S is listed under another shop";
        // Absent and not merely empty: no list was read for this shop, which differs from a shop
        // found to have no members. The lookups after it must forget member too, as they would
        // otherwise answer with data from S.
        EXPECT_FALSE(vm->memberDocs()) << c.what;
        EXPECT_FALSE(vm->isPlainStaffMember(member)) << c.what;
        EXPECT_TRUE(vm->blockedPlansFor(member, "r1").isEmpty()) << c.what;
    }
    // A read of the same shop that fails keeps its list.
    openS();
    const auto before = vm->members();
    // Signing out makes the next read fail while the shop stays S. The old list still describes
    // the shop on screen, so here it is kept and the error is shown beside it.
    test::run(cloud->accounts().signOut());
    test::run(vm->fetchUsers(true));
    EXPECT_TRUE(vm->error()) << "the signed-out read fails";
    EXPECT_EQ(vm->members(), before);
}

TEST_F(MembersServiceShopSwitch, AnInviteOrACreationLeavesTheListOnTheShopTheSessionMovedTo) {
    struct Case {
        const char* what;
        std::function<void()> op;
        QString email;
    };
    const std::vector<Case> cases = {
        {"invite", [&] { test::run(vm->inviteUserToShop(QStringLiteral("ann@x.com"), QStringLiteral("user"))); },
         "ann@x.com"},
        {"create",
         [&] {
             test::run(vm->createNewUserAndAddToShop(QStringLiteral("new@s.test"), kPassword, QStringLiteral("New"),
                                                     QStringLiteral("user")));
         },
         "new@s.test"},
    };
    for (const auto& c : cases) {
        openS();
        // The switch comes when the batch is already built and about to be written, so its paths
        // name S while the session says T. What follows the commit, such as reading the list
        // again, then runs with the session in T.
        store->beforeCommit = [this] { switchToT(); };
        c.op();
        test::drainEvents();
        EXPECT_FALSE(store->beforeCommit) << c.what << ": the session moved while the commit was out";
        EXPECT_FALSE(vm->error()) << c.what << ": " << vm->error().value_or("").toStdString();
        // Searched by address because the uid of a created account is not known here. One match
        // shows that the person was added to S, and added once.
        const auto joined = cloud->embeddedDocuments().queryTrusted(
            cloud::Query(QStringLiteral("shops/S/users")).whereEqual("email", c.email));
        EXPECT_EQ(joined.size(), 1) << c.what << ": the member joins the shop it was added to";
        EXPECT_EQ(vm->shopId(), std::optional<QString>("T")) << c.what;
        ASSERT_TRUE(vm->memberDocs()) << c.what;
        // S has more than five documents by now, so a list of two can come only from T.
        EXPECT_EQ(vm->memberDocs()->size(), 2u) << c.what << ": the list is the shop the session is in";
    }
}

// --- injected failures, on the in-memory double ---

// The list read again while a change runs: a read begun before the change
// and ended after the change's own read never puts the old list back.
class MembersServiceSlowRead : public AdminCloud {
protected:
    // The cloud's documents; the next query's answer is held back 5 s after it was read.
    struct SlowQueryStore final : cloud::ForwardingStore {
        SlowQueryStore(cloud::DocumentStore& inner, FakeClock& clock) : ForwardingStore(inner), clock_(clock) {}
        bool holdNext = false;
        QCoro::Task<cloud::QuerySnapshot> query(cloud::Query q, cloud::Source source) override {
            // Taken and cleared on entry, so the hold belongs to this query alone and one made
            // during the wait goes straight through.
            const bool hold = std::exchange(holdNext, false);
            // The read comes before the wait, so the answer given 5 seconds later still shows the
            // state from before the change. Waiting first would return fresh data and there would
            // be nothing old to reject.
            auto snap = co_await inner().query(q, source);
            if (hold) co_await delay(clock_, std::chrono::seconds(5));
            co_return snap;
        }
        FakeClock& clock_;
    };
    std::unique_ptr<SlowQueryStore> store;
    void SetUp() override {
        AdminCloud::SetUp();
        // The view model from AdminCloud is replaced by one over this store and then loaded.
        // holdNext is still false at that point, so the first list is not held back.
        store = std::make_unique<SlowQueryStore>(cloud->documents(), clock);
        AdminUsersViewModel::Deps deps{
            *store,
            cloud->accounts(),
            cloud->functions(),
            session,
            *credit,
            passwords,
            [this](QString) -> QCoro::Task<bool> { co_return tracking; },
            [this](QString shopId) -> QCoro::Task<std::optional<QString>> {
                co_return stored(QStringLiteral("shops/") + shopId)->value(QStringLiteral("owner_id")).toString();
            }};
        vm = std::make_unique<AdminUsersViewModel>(deps);
        openAs(QStringLiteral("admin@s.test"));
    }
    // Looks in the list as shown and not in the store, and gives nullopt for a uid that is not
    // listed.
    std::optional<QVariantMap> listed(const QString& uid) {
        for (const auto& d : vm->members())
            if (d.id == uid) return d.data;
        return std::nullopt;
    }
};

TEST_F(MembersServiceSlowRead, AnOlderListReadEndingLastDoesNotUndoAChangeOnScreen) {
    struct Case {
        const char* what;
        bool showLoading;
        std::function<void()> op;
        std::function<bool()> shown; // the change as the list shows it
    };
    const std::vector<Case> cases = {
        {"ban", false, [&] { test::run(vm->banUser(member)); },
         [&] { return listed(member) && listed(member)->value("is_banned").toBool(); }},
        {"remove", true, [&] { test::run(vm->removeUser(member)); }, [&] { return !listed(member); }},
    };
    // In this order: the removed member is gone for the ban.
    for (const auto& c : cases) {
        ASSERT_TRUE(listed(member)) << c.what;
        store->holdNext = true;
        // The task is kept and not awaited: its read begins now and its answer waits on the fake
        // clock. That holdNext is false again after the events are drained proves that the query
        // was made before the change starts.
        auto older = vm->fetchUsers(c.showLoading);
        test::drainEvents();
        ASSERT_FALSE(store->holdNext) << c.what << ": the older read is held back";
        c.op();
        ASSERT_FALSE(vm->error()) << c.what << ": " << vm->error().value_or("").toStdString();
        EXPECT_TRUE(c.shown()) << c.what << ": shown after the change's own read";
        // Time moves on after the change has done its own read, so the older answer arrives last.
        // Taken as it is, it would show the member as not banned in the first case and bring the
        // removed row back in the second.
        clock.advance(std::chrono::seconds(5));
        test::run(std::move(older));
        test::drainEvents();
        EXPECT_TRUE(c.shown()) << c.what << ": the older read ended last";
        // In the remove case the older read was asked to show loading and was then overtaken.
        // Being out of date must not keep it from ending that state.
        EXPECT_FALSE(vm->isLoading()) << c.what;
        EXPECT_FALSE(vm->isBusy()) << c.what;
    }
}

class MembersServiceFaults : public AdminCloud {
protected:
    // A second cloud whose document store can be told to fail. The embedded one is still set up,
    // as the source of the data copied below.
    std::shared_ptr<InMemoryCloud> memory = std::make_shared<InMemoryCloud>(clock);
    void SetUp() override {
        AdminCloud::SetUp();
        auto& m = memory->memoryDocuments();
        // Copies the member documents to the same paths and then the shop, so the uids held by the
        // fixture remain valid as document ids in this store.
        for (const auto& d :
             cloud->embeddedDocuments().queryTrusted(cloud::Query(QStringLiteral("shops/S/users"))).docs)
            m.serverSet(d.path, d.data);
        m.serverSet(QStringLiteral("shops/S"), *stored(QStringLiteral("shops/S")));
        // Signs in under the uid the embedded cloud gave the admin. A new one would match neither
        // the copied document nor the entry in allowed_users.
        memory->memoryAccounts().signInAs(QStringLiteral("admin@s.test"), admin);
        // Has to come before makeViewModel, which hands the view model what credit points to. With
        // the base's writer, allowance changes would go to the embedded cloud and miss the
        // failures injected here.
        credit = std::make_unique<LedgerCreditWriter>(VoucherCreditService(memory->documents(), memory->accounts()));
        vm = makeViewModel(*memory);
        test::run(vm->initialize());
        test::drainEvents();
    }
    InMemoryDocumentStore& m() { return memory->memoryDocuments(); }
};

TEST_F(MembersServiceFaults, AFailedWriteLeavesNoPartOfTheChangeBehind) {
    // Invite without an account: the invite's commit fails.
    m().failNext(cloud::codes::kUnavailable, 1, 1);
    // The failure is set to let one document call through and hit the next, which is the write.
    // That number depends on how many calls the action makes: a read added before the write would
    // move the failure to another step.
    test::run(vm->inviteUserToShop(QStringLiteral("bob@x.com"), QStringLiteral("user")));
    ASSERT_TRUE(vm->error());
    EXPECT_TRUE(vm->error()->contains("unavailable"));
    // An invite has two parts, the address on the shop and the placeholder among the members. Both
    // are checked, the second after a fresh read, because either one alone would be half an
    // invite.
    EXPECT_EQ(m().serverDoc("shops/S")->value("pending_invites").toList(), (QVariantList{"pat@s.test"}));
    test::run(vm->fetchUsers(false));
    EXPECT_EQ(vm->memberDocs()->size(), 5u) << "no placeholder is left";

    // Creation: the account is made, adding it fails, the account goes again.
    m().failNext(cloud::codes::kUnavailable, 1, 1);
    test::run(vm->createNewUserAndAddToShop(QStringLiteral("new@s.test"), kPassword, "New", "user"));
    ASSERT_TRUE(vm->error());
    EXPECT_FALSE(memory->memoryAccounts().accountByEmail(QStringLiteral("new@s.test")));
    // The account has to exist before it can be added to the shop, so a failed write means
    // deleting it again. That goes through the cloud's functions, where one deletion is recorded,
    // and allowed_users keeps the four uids it started with.
    EXPECT_EQ(memory->memoryFunctions().deletedAccounts().size(), 1);
    EXPECT_EQ(m().serverDoc("shops/S")->value("allowed_users").toList().size(), 4);

    // Removal: the member keeps both its row and its access.
    m().failNext(cloud::codes::kUnavailable, 1, 1);
    test::run(vm->removeUser(member));
    ASSERT_TRUE(vm->error());
    EXPECT_TRUE(m().serverDoc(doc(member)));
    EXPECT_TRUE(m().serverDoc("shops/S")->value("allowed_users").toList().contains(member));
}

// A change that landed is never told as failed: whichever cloud call fails
// (the guards, the change, or the list read after it), the error line shows
// only while nothing was changed.
TEST_F(MembersServiceFaults, AnErrorIsShownOnlyForAnAllowanceChangeThatDidNotLand) {
    bool landedOnce = false;
    // after is the number of calls let through before the failure, so it strikes one call later in
    // each round: 0 hits the first call and 7 the eighth. A round that makes fewer calls than that
    // is not disturbed.
    for (int after = 0; after < 8; ++after) {
        // Puts the balance back, so that a round can end at 50 or at 55. A value of 60 would mean
        // the 5 was added twice.
        m().serverSet(doc(member), {{"voucher_credit", 50}}, true);
        m().failNext(cloud::codes::kUnavailable, 1, after);
        test::run(vm->addCredit(member, 5, false));
        test::drainEvents();
        const qint64 now = m().serverDoc(doc(member))->value("voucher_credit").toLongLong();
        EXPECT_TRUE(now == 50 || now == 55) << after;
        // Error and balance must agree in both directions: an error with 55 fails, and so does
        // silence with 50. A list read that fails after the change has landed must therefore not
        // be reported as an error.
        if (vm->error()) {
            EXPECT_EQ(now, 50) << after << ": told as failed, yet it landed: " << vm->error()->toStdString();
        } else {
            EXPECT_EQ(now, 55) << after << ": told as done";
        }
        // If each round were refused with the balance at 50, the checks above would still pass;
        // this shows that the change got through at least once.
        if (now == 55) landedOnce = true;
        m().failNext(cloud::codes::kUnavailable, 0, 0); // an injected failure left unused goes
        // The round's own list read may have been the call that failed, so the list is read again
        // undisturbed, and the next round starts with no error standing.
        test::run(vm->fetchUsers(false));
        vm->dismissAccountActionError();
    }
    EXPECT_TRUE(landedOnce);
}

TEST_F(MembersServiceFaults, ScreensSeeEveryActionBusyWhileItRunsAndItsOutcomeWhenItEnds) {
    struct Seen {
        // What a screen would find in the view model at the moment a signal reaches it.
        bool busy;
        std::optional<QString> error;
    };
    std::vector<Seen> seen;
    // Both signals add to one list, so it holds the states in the order a screen would meet them,
    // whichever signal brought it there.
    for (auto signal : {&AdminUsersViewModel::busyChanged, &AdminUsersViewModel::errorChanged})
        QObject::connect(vm.get(), signal, vm.get(), [&] { seen.push_back({vm->isBusy(), vm->error()}); });
    struct Case {
        const char* what;
        bool fails;
        std::function<void()> op;
    };
    const std::vector<Case> cases = {
        {"invite", false, [&] { test::run(vm->inviteUserToShop("bob@x.com", "user")); }},
        {"invite refused", true,
         [&] {
             // Armed right before the call, so that no earlier case can use the failure up.
             m().failNext(cloud::codes::kUnavailable, 1, 1);
             test::run(vm->inviteUserToShop("carl@x.com", "user"));
         }},
        {"allowance", false, [&] { test::run(vm->addCredit(member, 5, false)); }},
        {"screens refused", true,
         [&] {
             m().failNext(cloud::codes::kUnavailable, 1, 1);
             test::run(vm->setScreenHidden(member, true));
         }},
        {"password", false, [&] { test::run(vm->setStaffPassword(member, kPassword)); }},
        {"reset refused", true,
         [&] {
             passwords.resetFailure = cloud::authError("too-many-requests", "Slow down.");
             test::run(vm->sendResetEmail(member));
         }},
    };
    for (const auto& c : cases) {
        seen.clear();
        c.op();
        // One sample for the start and one for the end at the least; with a single one, front and
        // back below would be the same.
        ASSERT_GE(seen.size(), 2u) << c.what;
        EXPECT_TRUE(seen.front().busy) << c.what;
        // When the password case begins, the error of the refused screens case is still standing.
        // The first sample must be free of it already, or a screen would show a running action
        // together with the result of the one before.
        EXPECT_FALSE(seen.front().error) << c.what << ": the earlier outcome is cleared first";
        EXPECT_FALSE(seen.back().busy) << c.what;
        // By the last signal both values must be final. Were the error set without a signal after
        // it, a screen would stay on the state before.
        EXPECT_EQ(seen.back().error.has_value(), c.fails) << c.what;
        EXPECT_FALSE(vm->isBusy()) << c.what;
    }
}

TEST_F(MembersServiceFaults, AnUnreadableShopRefusesEveryOwnerGuardedChange) {
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"remove", [&] { test::run(vm->removeUser(member)); }},
        {"demote", [&] { test::run(vm->demoteToUser(member)); }},
        {"ban", [&] { test::run(vm->banUser(member)); }},
        {"permissions", [&] { test::run(vm->setPermissions(member, QStringList{})); }},
        {"screens", [&] { test::run(vm->setScreenHidden(member, true)); }},
        {"plans", [&] { test::run(vm->setBlockedPlans(member, "r1", {})); }},
        {"allowance", [&] { test::run(vm->addCredit(member, 5, false)); }},
    };
    for (const auto& [what, op] : ops) {
        // Fails the next document call, which here is the read that tells who owns the shop. With
        // the owner unknown, the target could be that very person, so the change is refused even
        // for member, who is not the owner.
        m().failNext(cloud::codes::kUnavailable);
        op();
        EXPECT_EQ(vm->error().value_or("<none>"), "Could not confirm who owns this workspace, so nothing was changed.")
            << what;
    }
    // One call was set to fail each time, so a change that went on regardless could have been
    // written. The unchanged role and balance show that it was not.
    EXPECT_EQ(m().serverDoc(doc(member))->value("role").toString(), "user");
    EXPECT_EQ(m().serverDoc(doc(member))->value("voucher_credit").toInt(), 50);

    // With no owner recorded nobody is protected as the owner.
    auto shop = *m().serverDoc("shops/S");
    shop.insert("owner_id", "");
    m().serverSet("shops/S", shop);
    // Demoting this person is refused as long as owner_id names the uid. Now the shop can be read
    // and names nobody, which is treated differently from a failed read: the change goes through.
    test::run(vm->demoteToUser(owner));
    EXPECT_FALSE(vm->error());
    EXPECT_EQ(m().serverDoc(doc(owner))->value("role").toString(), "user");
}

} // namespace
} // namespace qm::admintest
