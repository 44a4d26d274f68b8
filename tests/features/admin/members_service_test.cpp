// The members service alone on the embedded cloud, its access rules in force:
// what each change writes, the refusals it gives, and what the rules still
// refuse a member who slips past the service's own guards.

#include "tests/features/admin/admin_test_fixture.h"

#include "core/services/membership/shop_permission.h"
#include "core/utils/app_exception.h"
#include "features/admin/service/members_service.h"

#include <utility>

namespace qm::admintest {
namespace {

// Built by the same function that names the missing permission elsewhere, so a new wording there
// is followed here without an edit.
const QString kNotPermitted = shopPermissionDenied(ShopPermission::accountsManage);
// Spelled out by hand: three guards (supportRefusal, creditRefusal and accountActionRefusal) must
// all give exactly this text, and a reworded refusal has to be changed here too.
const QString kSupportRefused = QStringLiteral("The Quillmeade support account cannot be changed here.");

// Wraps the shop inherited from AdminShop in a bare MembersService, with no view model in between.
// Tests steer it through shared state: as() picks who is signed in to the cloud, session says what
// the client believes that person may do, and ownerReader replaces the owner lookup. Setting the
// sign-in and the session apart from each other is what lets a test pass the service's guards and
// still meet the cloud's rules.
class MembersServiceAlone : public AdminShop {
protected:
    // Empty unless a test assigns it. With the empty reader ownerRefusal still recognises the
    // owner, as the guard test shows with its first two calls.
    qm::MembersService::OwnerReader ownerReader = {};

    // Makes a new service at each call, so an ownerReader assigned earlier in the test is picked
    // up. A temporary from here lives until the end of the full expression, so in
    // test::run(service().invite(...)) it outlives the task that uses it. Don't store such a task
    // in a variable and run it in a later statement.
    qm::MembersService service() {
        return qm::MembersService(qm::MembersService::Deps{cloud->documents(), cloud->accounts(), cloud->functions(),
                                                           session, *credit, passwords, ownerReader});
    }
    // The text of the AppException the task ends with; "<none>" when it ends well.
    template <typename T>
    static QString refusal(QCoro::Task<T> task) {
        // Catches AppException and nothing else, so an exception of an unrelated type escapes to
        // the test and fails it instead of being compared as text.
        try {
            test::run(std::move(task));
        } catch (const AppException& e) {
            return e.message();
        }
        // A marker rather than an empty string, so an AppException with an empty message can't
        // pass for success.
        return QStringLiteral("<none>");
    }
    // Gives the stored fields of one member, or nothing for an unknown uid, in the form the guards
    // take. It reads as whoever is signed in, so the caller must be someone the rules let read the
    // list. session.manage plays no part: the tests call this while it is false.
    std::optional<QVariantMap> listedData(const QString& uid) {
        for (const auto& d : test::run(service().readMembers(QStringLiteral("S"))))
            if (d.id == uid) return d.data;
        return std::nullopt;
    }
};

TEST_F(MembersServiceAlone, TheListReadsEveryMemberAndShowsAllButTheSupportAccount) {
    as(QStringLiteral("admin@s.test"));
    const auto docs = test::run(service().readMembers(QStringLiteral("S")));
    // The raw read has to keep the support row. supportRefusal lets an absent member pass, so data
    // without that row would turn its refusal into a pass. Hiding the row is left to listed().
    EXPECT_EQ(docs.size(), 5u);
    const auto shown = qm::MembersService::listed(docs);
    EXPECT_EQ(shown.size(), 4u);
    for (const auto& m : shown) EXPECT_NE(m.id, support);

    // A member of no shop reads no list.
    as(QStringLiteral("ann@x.com"));
    // Ann has an account but no row in shop S. The exception is the cloud's own type, so it is the
    // store that refuses her.
    EXPECT_THROW(test::run(service().readMembers(QStringLiteral("S"))), cloud::CloudException);
}

TEST_F(MembersServiceAlone, AnInviteJoinsAnAccountOrLeavesAPendingInvite) {
    as(QStringLiteral("admin@s.test"));
    EXPECT_EQ(test::run(service().invite(QStringLiteral(" Ann@X.com "), QStringLiteral("user"))), "S");
    const auto joined = stored(doc(ann));
    // Stops the test here if the row is missing, since the next lines dereference it.
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->value("email").toString(), "ann@x.com");
    EXPECT_EQ(joined->value("status").toString(), "active");
    // Ann already has an account, so her row sits under her own uid, is active at once, and her
    // uid gains access in the same call. Bob, below, has none and gets a pending row and an invite
    // entry instead.
    EXPECT_TRUE(allowed().contains(ann));

    test::run(service().invite(QStringLiteral(" Bob@X.com"), QStringLiteral("admin")));
    EXPECT_TRUE(invites().contains("bob@x.com"));
    // Bob has no uid to look up, so his row is found by its address.
    const auto placeholders = cloud->embeddedDocuments().queryTrusted(
        cloud::Query(QStringLiteral("shops/S/users")).whereEqual("email", "bob@x.com"));
    ASSERT_EQ(placeholders.size(), 1);
    // With no account behind it, the placeholder uses its own document id as uid. Its name comes
    // from the part of the address before the @.
    EXPECT_EQ(placeholders.docs[0].data.value("uid").toString(), placeholders.docs[0].id);
    EXPECT_EQ(placeholders.docs[0].data.value("name").toString(), "Bob");
    EXPECT_EQ(placeholders.docs[0].data.value("status").toString(), "pending");

    // Counted after both invites, so the five refusals that follow must leave the number of rows
    // exactly as it is here.
    const int before = memberCount();
    const std::vector<std::tuple<QString, bool, QString>> refused = {
        {cloud::kSupportAccountEmail, true,
         "That address belongs to Quillmeade support, which already has access to your shop. There is nothing to "
         "invite."},
        {"ann+x@gmail.com", true,
         "Google sign-in gives Quillmeade the plain address, without the \"+\" part, so this invite could never be "
         "claimed. Invite ann@gmail.com instead."},
        {"BOB@x.com", true, "This user is already in the workspace or has a pending invite."},
        {"cy@x.com", false, kNotPermitted},
    };
    for (const auto& [address, manage, text] : refused) {
        session.manage = manage;
        EXPECT_EQ(refusal(service().invite(address, QStringLiteral("user"))), text) << address.toStdString();
    }
    // The flag goes back to true before the shop is cleared, otherwise the permission refusal
    // could hide the one about the shop.
    session.manage = true;
    session.shop.reset();
    EXPECT_EQ(refusal(service().invite(QStringLiteral("cy@x.com"), QStringLiteral("user"))), "No shop selected.");
    EXPECT_EQ(memberCount(), before);
}

TEST_F(MembersServiceAlone, TheCloudRulesRefuseAPlainMemberWhomTheSessionLetsThrough) {
    // The session claims "accounts.manage" for a plain member: the cloud's function and rules still refuse.
    as(QStringLiteral("member@s.test"));
    const int before = memberCount();
    // The exception types tell the paths apart: an invite is refused by the cloud function, while
    // the member update and the removal below are refused as document writes.
    EXPECT_THROW(test::run(service().invite(QStringLiteral("cy@x.com"), QStringLiteral("admin"))),
                 cloud::FunctionException);
    // Here the member tries to make itself an admin. The role is read back below and must still be
    // "user".
    EXPECT_THROW(
        test::run(service().updateMember(QStringLiteral("S"), member,
                                         qm::MembersService::standingFields(qm::MembersService::Standing::admin))),
        cloud::CloudException);
    // The target is an active admin, so no data is passed: there is no invite address to take
    // away. A refused commit must leave both halves in place, the row (seen in the count) and the
    // uid's access.
    EXPECT_THROW(test::run(service().commit(qm::MembersService::removal(QStringLiteral("S"), admin, std::nullopt))),
                 cloud::CloudException);
    EXPECT_EQ(memberCount(), before);
    EXPECT_EQ(stored(doc(member))->value("role").toString(), "user");
    EXPECT_TRUE(allowed().contains(admin));
}

TEST_F(MembersServiceAlone, ACreatedAccountJoinsAndARefusedOneLeavesNoAccount) {
    as(QStringLiteral("admin@s.test"));
    test::run(service().createMember(QStringLiteral("S"), QStringLiteral(" New@S.test "), kPassword, QString(),
                                     QStringLiteral("user")));
    // Creating an account must not replace the current sign-in, because the calls that follow
    // still have to run as the admin.
    EXPECT_EQ(cloud->accounts().currentUser()->email, "admin@s.test") << "the admin stays signed in";
    const auto made = cloud->embeddedAccounts().accountByEmail(QStringLiteral("new@s.test"));
    ASSERT_TRUE(made);
    // A created member lands in three places: the shop's access list, the member row and a
    // document under users/. All three are checked because each is stored apart from the others.
    EXPECT_TRUE(allowed().contains(made->uid));
    EXPECT_EQ(stored(doc(made->uid))->value("name").toString(), "new");
    EXPECT_EQ(stored(QStringLiteral("users/") + made->uid)->value("email").toString(), "new@s.test");

    // Both addresses already have accounts, but Ann is outside the shop and the member is in it.
    // The answer therefore depends on membership, not merely on the address being taken.
    EXPECT_EQ(refusal(service().createMember(QStringLiteral("S"), QStringLiteral("ann@x.com"), kPassword, "Ann",
                                             QStringLiteral("user"))),
              "An account with this email already exists globally. Please 'Invite' them instead.");
    EXPECT_EQ(refusal(service().createMember(QStringLiteral("S"), QStringLiteral("member@s.test"), kPassword, "M",
                                             QStringLiteral("user"))),
              "This user is already in the workspace.");
    // A plain member passes the session's guard but not the rules: nothing joins the shop.
    as(QStringLiteral("member@s.test"));
    EXPECT_THROW(test::run(service().createMember(QStringLiteral("S"), QStringLiteral("odd@s.test"), kPassword, "Odd",
                                                  QStringLiteral("user"))),
                 cloud::CloudException);
    EXPECT_EQ(allowed().size(), 5) << "no access without a member row";
    EXPECT_FALSE(cloud->embeddedDocuments()
                     .queryTrusted(cloud::Query(QStringLiteral("shops/S/users")).whereEqual("email", "odd@s.test"))
                     .size());
}

TEST_F(MembersServiceAlone, TheGuardsGiveTheirRefusalsInOrder) {
    as(QStringLiteral("admin@s.test"));
    const QString shop = QStringLiteral("S");
    const QString msg = QStringLiteral("owner message");
    // The caller supplies the wording and ownerRefusal returns it unchanged when the uid is the
    // owner's. That is how one check serves several actions.
    EXPECT_EQ(test::run(service().ownerRefusal(shop, owner, msg)), MemberRefusal{msg});
    EXPECT_EQ(test::run(service().ownerRefusal(shop, member, msg)), std::nullopt);
    EXPECT_EQ(qm::MembersService::supportRefusal(listedData(support)), MemberRefusal{kSupportRefused});
    EXPECT_EQ(qm::MembersService::supportRefusal(std::nullopt), std::nullopt) << "an unknown member passes";

    // The allowance guards: permission, admin target, support, owner.
    using Case = std::tuple<const char*, bool, QString, bool, std::optional<QString>>;
    // Each row holds a label, the manage flag, the target, whether the target is an admin, and the
    // expected text, with nothing meaning allowed. Targets break several rules at once to pin the
    // order: the first is the owner, marked as admin, without permission, and must hear about
    // permission. The second is support marked as admin, and must hear the admin text.
    const std::vector<Case> cases = {
        {"no permission", false, owner, true, kNotPermitted},
        {"an admin", true, support, true, "Admins have no voucher credit limit. Demote to a user to set one."},
        {"support", true, support, false, kSupportRefused},
        {"the owner", true, owner, false, "The shop owner has no voucher credit limit."},
        {"a member", true, member, false, std::nullopt},
    };
    for (const auto& [what, manage, uid, targetIsAdmin, text] : cases) {
        session.manage = manage;
        const auto got = test::run(service().creditRefusal(shop, uid, targetIsAdmin, listedData(uid)));
        // Compares the text alone, because a refusal also carries a code that this table doesn't
        // list.
        EXPECT_EQ(got ? std::optional<QString>(got->text) : std::nullopt, text) << what;
    }
    session.manage = true;

    // The owner unreadable, or unnamed.
    ownerReader = [](QString) -> QCoro::Task<std::optional<QString>> {
        throw AppException(QStringLiteral("down"));
        co_return std::nullopt;
    };
    // The target is a plain member, yet is refused: when the owner can't be read, anyone might be
    // the owner, so the guard stops the change.
    EXPECT_EQ(test::run(service().ownerRefusal(shop, member, msg)),
              MemberRefusal{"Could not confirm who owns this workspace, so nothing was changed."});
    // An empty answer is not a failed one. The read worked and the shop names no owner, so nobody
    // is protected as owner, not even the uid refused at the start of this test.
    ownerReader = [](QString) -> QCoro::Task<std::optional<QString>> { co_return QString(); };
    EXPECT_EQ(test::run(service().ownerRefusal(shop, owner, msg)), std::nullopt);
}

TEST_F(MembersServiceAlone, PasswordActionsAreRefusedWithTheirCodes) {
    as(QStringLiteral("admin@s.test"));
    const auto s = service();
    // The second argument says that the target is the person signed in. The code beside each text
    // tells refusals apart without comparing sentences.
    EXPECT_EQ(s.accountActionRefusal(listedData(member), true),
              (MemberRefusal{"You cannot change your own password here.", "self"}));
    EXPECT_EQ(s.accountActionRefusal(listedData(support), false), (MemberRefusal{kSupportRefused, "support"}));
    // Missing data is refused here, whereas supportRefusal lets it pass. An account action needs a
    // listed member to act on.
    EXPECT_EQ(s.accountActionRefusal(std::nullopt, false),
              (MemberRefusal{"This member is not in the list. Refresh and try again.", "not-plain-staff"}));
    EXPECT_EQ(s.accountActionRefusal(listedData(member), false), std::nullopt);
    // s was built before this change and must still see it, so the service has to read the live
    // session and not a copy taken when it was made.
    session.manage = false;
    EXPECT_EQ(s.accountActionRefusal(listedData(member), false), (MemberRefusal{kNotPermitted, "permission"}));

    const QString weak = QStringLiteral("The password must be 6 to 128 characters, with no space at either end.");
    const auto plain = *listedData(member);
    // The limit is inclusive: 128 characters pass and 129 are refused.
    EXPECT_EQ(qm::MembersService::staffPasswordRefusal(plain, QString(128, QLatin1Char('a'))), std::nullopt);
    EXPECT_EQ(qm::MembersService::staffPasswordRefusal(plain, QString(129, QLatin1Char('a'))),
              (MemberRefusal{weak, "weak-password"}));
    // Eight characters with the space, so the length is fine and the leading space alone causes
    // the refusal.
    EXPECT_EQ(qm::MembersService::staffPasswordRefusal(plain, QStringLiteral(" secret1")),
              (MemberRefusal{weak, "weak-password"}));
    // The password itself is acceptable. The refusal comes from the target, whose invite is still
    // pending.
    EXPECT_EQ(qm::MembersService::staffPasswordRefusal(*listedData(QStringLiteral("pend1")), QStringLiteral("secret1")),
              (MemberRefusal{"Passwords can be set only for a standard user.", "not-plain-staff"}));
    EXPECT_EQ(qm::MembersService::resetAddressRefusal(qm::MembersService::resetAddress({})),
              (MemberRefusal{"This member has no email address to send a reset link to.", "no-email"}));

    // session.manage is still false, yet this call and the reset email go through. Both carry out
    // the request without repeating the guards above, so a caller has to ask those first.
    test::run(s.setStaffPassword(QStringLiteral("S"), member, QStringLiteral("secret-1")));
    ASSERT_EQ(passwords.sets.size(), 1u);
    EXPECT_EQ(passwords.sets[0].password, "secret-1");
    EXPECT_EQ(passwords.sets[0].uid, member);
    // The address comes from the member's stored fields through resetAddress, the same step that
    // yields nothing to send to when the fields are empty.
    test::run(s.sendResetEmail(qm::MembersService::resetAddress(plain)));
    EXPECT_EQ(passwords.resets, QStringList{"member@s.test"});
}

TEST_F(MembersServiceAlone, MemberFieldsAndRemovalLandAsWritten) {
    as(QStringLiteral("admin@s.test"));
    const auto s = service();
    const QString shop = QStringLiteral("S");
    // standingFields builds the fields and updateMember writes them. A ban changes two of them
    // together, the role and is_banned, so undoing it has to restore both.
    test::run(s.updateMember(shop, member, qm::MembersService::standingFields(qm::MembersService::Standing::banned)));
    EXPECT_EQ(stored(doc(member))->value("role").toString(), "disabled");
    EXPECT_TRUE(stored(doc(member))->value("is_banned").toBool());
    // standingFields is given no earlier role, so lifting a ban writes "user" whatever the member
    // was before.
    test::run(s.updateMember(shop, member, qm::MembersService::standingFields(qm::MembersService::Standing::unbanned)));
    EXPECT_EQ(stored(doc(member))->value("role").toString(), "user");
    EXPECT_FALSE(stored(doc(member))->value("is_banned").toBool());

    test::run(s.updateMember(shop, member, qm::MembersService::permissionFields(QStringList{"sales.view"})));
    EXPECT_EQ(stored(doc(member))->value("permissions").toList(), QVariantList{"sales.view"});
    // Passing nothing removes the key altogether, which is different from storing an empty list of
    // permissions.
    test::run(s.updateMember(shop, member, qm::MembersService::permissionFields(std::nullopt)));
    EXPECT_FALSE(stored(doc(member))->contains("permissions"));
    test::run(s.updateMember(shop, member, qm::MembersService::hiddenScreenFields(true)));
    EXPECT_EQ(stored(doc(member))->value("hidden_screens").toList(), QVariantList{"vouchers.virtual"});

    // A router id with a dot yields no fields at all. The result is optional for that reason, and
    // a caller must check it before dereferencing; the next line can skip the check because "r1"
    // is known to be accepted.
    EXPECT_FALSE(qm::MembersService::blockedPlanFields(QStringLiteral("a.b"), {"Day"}));
    test::run(s.updateMember(shop, member, *qm::MembersService::blockedPlanFields(QStringLiteral("r1"), {})));
    EXPECT_FALSE(stored(doc(member))->value("blocked_plans").toMap().contains("r1")) << "an empty list is deleted";
    EXPECT_TRUE(test::run(s.plainStaffAt(shop, member)));
    EXPECT_FALSE(test::run(s.plainStaffAt(shop, admin)));

    // A pending invite's removal takes its address too.
    test::run(
        s.commit(qm::MembersService::removal(shop, QStringLiteral("pend1"), listedData(QStringLiteral("pend1")))));
    EXPECT_FALSE(stored(doc(QStringLiteral("pend1"))));
    EXPECT_TRUE(invites().isEmpty());
    // For an active member the same call removes the row and the uid's access together, so nobody
    // keeps access without a row.
    test::run(s.commit(qm::MembersService::removal(shop, member, listedData(member))));
    EXPECT_FALSE(stored(doc(member)));
    EXPECT_FALSE(allowed().contains(member));
}

TEST_F(MembersServiceAlone, AllowanceChangesGoThroughTheLedgerInTheMembersWords) {
    as(QStringLiteral("admin@s.test"));
    const auto s = service();
    const QString shop = QStringLiteral("S");
    using Op = qm::MembersService::CreditOp;
    // The member starts with 50, so adding 10 gives 60. Taking 61 from that is refused, and the
    // message quotes the current balance.
    test::run(s.writeCredit(Op::add, shop, member, 10));
    EXPECT_EQ(stored(doc(member))->value("voucher_credit").toInt(), 60);
    EXPECT_EQ(refusal(s.writeCredit(Op::deduct, shop, member, 61)), "Cannot subtract more than the balance (60).");
    // Zero is a stored limit: the member may spend nothing. Clearing, below, deletes the field,
    // which means no limit is set, and a deduction then has nothing to work on.
    test::run(s.writeCredit(Op::set, shop, member, 0));
    EXPECT_EQ(stored(doc(member))->value("voucher_credit").toInt(), 0);
    test::run(s.writeCredit(Op::clear, shop, member, 0));
    EXPECT_FALSE(stored(doc(member))->contains("voucher_credit"));
    EXPECT_EQ(refusal(s.writeCredit(Op::deduct, shop, member, 5)),
              "This member has no voucher credit limit to subtract from.");
    // Three entries for add, set and clear. The two refused deductions leave no trace in the
    // history.
    EXPECT_EQ(test::run(s.creditHistory(shop, member)).size(), 3u);

    // The rules refuse a plain member's own top-up.
    as(QStringLiteral("member@s.test"));
    // The same service object is used after the sign-in changes, so the write runs as whoever is
    // signed in now, not as the admin who was there when it was made.
    EXPECT_THROW(test::run(s.writeCredit(Op::add, shop, member, 10)), cloud::CloudException);
}

} // namespace
} // namespace qm::admintest
