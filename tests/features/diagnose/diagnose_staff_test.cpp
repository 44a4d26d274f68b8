// Who may write through diagnostics, on the embedded cloud with its access
// rules: the shop's owner repairs the router; a staff member without
// "router.admin" checks and repairs it too (the press, the pools fix, Apply
// Now) and switches router sharing, but the undo and the lockout switch refuse,
// naming the permission, and nothing of them reaches the router.
#include "core/services/enrolment/router_flag_switches.h"
#include "tests/support/router_faces.h"
#include "core/services/membership/membership_scopes.h"
#include "features/auth/repository/auth_repository.h"
#include "features/auth/service/auth_service.h"
#include "features/auth/viewmodel/auth_view_model.h"
#include "features/diagnose/viewmodel/diagnose_switches.h"
#include "platform/cloud/cloud.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "tests/support/cloud/test_cloud.h"
#include "tests/features/diagnose/diagnose_sim_fixture.h"

namespace qm::diagnosetest {
namespace {

using S = UpToDateStep;

// The new shop's name takes minute 7.
AuthRepositorySeams fixedMinuteSeams() {
    AuthRepositorySeams seams;
    seams.localMinute = [] { return 7; };
    return seams;
}

// Puts a cloud with two members of one shop on top of the simulated router. Both members work
// through the one routerVm the base fixture made. What differs between them is the
// MembershipScopes object their AuthViewModel is given, which the test also hands to that member's
// DiagnoseViewModel.
class DiagnoseStaff : public DiagnoseSim {
protected:
    void SetUp() override {
        DiagnoseSim::SetUp();
        ASSERT_TRUE(cloudDir.isValid());
        embedded = std::make_shared<cloud::EmbeddedCloud>(cloud::EmbeddedCloud::Options{
            QDir(cloudDir.path()).filePath(QStringLiteral("cloud.sqlite")), &clock, 1000});
        cloud::Cloud::setInstance(embedded);
    }
    void TearDown() override {
        // The view models go first, while the cloud instance and the base fixture's clock they
        // were built with still exist.
        staff.reset();
        owner.reset();
        cloud::Cloud::resetInstance();
        DiagnoseSim::TearDown();
    }
    // One handled event may queue another, so a single pass is not enough. This is a fixed count
    // of passes and waits for no condition.
    void settle() {
        for (int i = 0; i < 20; ++i) test::drainEvents();
    }
    // The owner signs up and invites a staff member who may print and see sales.
    void signUpOwner() {
        owner = std::make_unique<AuthViewModel>(authRepo, clock, AuthSessionSeams{nullptr, nullptr, &ownerScopes});
        settle();
        ASSERT_TRUE(await(
            owner->signUp(QStringLiteral("Owner"), QStringLiteral("owner@example.com"), QStringLiteral("secret-1"))));
        settle();
        // Sign-up leaves the shop's id in the preferences. It is kept here because the document
        // paths below need it, and so does signInStaff after the owner has logged out.
        shop = SharedPrefsService::shopDocId().value_or(QString());
        ASSERT_FALSE(shop.isEmpty());
        // The invite takes two documents: the email in the shop's pending list, and a user entry
        // with the role and permissions. That entry lists no "router.admin", which the refusals in
        // the test rest on.
        awaitVoid(embedded->documents().update(
            QStringLiteral("shops/") + shop,
            {{QStringLiteral("pending_invites"), QVariantList{QStringLiteral("staff@example.com")}}}));
        awaitVoid(
            embedded->documents().set(QStringLiteral("shops/") + shop + QStringLiteral("/users/invite-1"),
                                      {{QStringLiteral("email"), QStringLiteral("staff@example.com")},
                                       {QStringLiteral("status"), QStringLiteral("pending")},
                                       {QStringLiteral("role"), QStringLiteral("user")},
                                       {QStringLiteral("name"), QStringLiteral("Staff")},
                                       {QStringLiteral("permissions"),
                                        QVariantList{QStringLiteral("voucher.print"), QStringLiteral("sales.view")}}}));
        (void)await(
            embedded->accounts().createAccount(QStringLiteral("staff@example.com"), QStringLiteral("secret-2")));
    }
    void signInStaff() {
        (void)await(owner->logout());
        settle();
        // Set again after the logout and before the staff view model is made, so that the login
        // starts with the owner's shop chosen.
        awaitVoid(SharedPrefsService::setShopDocId(shop));
        staff = std::make_unique<AuthViewModel>(authRepo, clock, AuthSessionSeams{nullptr, nullptr, &staffScopes});
        settle();
        // A failed ASSERT leaves only this helper, not the test that called it, so the test checks
        // the staff scopes again itself.
        ASSERT_EQ(await(staff->login(QStringLiteral("staff@example.com"), QStringLiteral("secret-2"))).status,
                  LoginOutcome::Status::success);
        settle();
    }

    // Declared before the cloud whose database file lies in it, so the directory is removed after
    // that member is destroyed.
    QTemporaryDir cloudDir;
    std::shared_ptr<cloud::EmbeddedCloud> embedded;
    AuthService authService{testCloud};
    AuthRepository authRepo{authService, SharedPrefsService::shared(), fixedMinuteSeams()};
    MembershipScopes ownerScopes;
    MembershipScopes staffScopes;
    std::unique_ptr<AuthViewModel> owner;
    std::unique_ptr<AuthViewModel> staff;
    QString shop;
};

TEST_F(DiagnoseStaff, EveryMemberRepairsAndOnlyRouterAdministrationUndoesOrSwitchesTheLockout) {
    signUpOwner();
    ASSERT_TRUE(ownerScopes.can(ShopPermission::routerAdmin));
    disableCoreScheduler();
    auto asOwner = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*routerVm), ownerScopes, UpgradeWriting());
    awaitVoid(asOwner->runDiagnostics(false));
    // Enrolment left the router up to date, so the disabled scheduler has to be the only step due.
    ASSERT_EQ(asOwner->due(), QList<S>{S::coreScheduler}) << describe(*asOwner);
    awaitVoid(asOwner->upgradeAndRepair());
    ASSERT_TRUE(asOwner->upgradeResult());
    EXPECT_EQ(asOwner->upgradeResult()->outcome, UpToDateOutcome::updated);

    signInStaff();
    // Lacking "router.admin" would not by itself tell a signed-in staff member from a failed
    // login, so a permission the invite did grant is checked first.
    ASSERT_TRUE(staffScopes.can(ShopPermission::voucherPrint)) << "the staff member is signed in";
    ASSERT_FALSE(staffScopes.can(ShopPermission::routerAdmin));
    // The owner's repair put the scheduler right, so it has to be broken again to give the staff
    // member something to repair.
    disableCoreScheduler();
    auto model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*routerVm), staffScopes, UpgradeWriting());
    awaitVoid(model->runDiagnostics(false));
    ASSERT_EQ(model->due(), QList<S>{S::coreScheduler}) << "a staff member may check the router";
    const QString refusal = DiagnoseViewModel::adminRefusal();
    EXPECT_TRUE(refusal.contains(QStringLiteral("\"router.admin\"")));

    // The press is every member's: the router is repaired and checked again.
    awaitVoid(model->upgradeAndRepair());
    ASSERT_TRUE(model->upgradeResult()) << model->errorText().value_or(QString()).toStdString();
    EXPECT_EQ(model->upgradeResult()->outcome, UpToDateOutcome::updated);
    // Read from the router's own row, so the repair is proved by more than the reported outcome.
    EXPECT_FALSE(coreSchedulerDisabled());
    // Rules out the permission refusal only: no error, or a different one, passes here.
    EXPECT_NE(model->errorText(), std::optional<QString>(refusal));
    awaitVoid(model->fixHotspotPoolsNow());
    EXPECT_NE(model->errorText(), std::optional<QString>(refusal));
    // A mark in the router's list of received sentences: with 240 received so far, sentSince(240)
    // begins at the first new one.
    const qsizetype beforeFirewall = sentCount();
    EXPECT_NE(await(model->refreshFirewallRules()), std::optional<QString>(refusal));
    EXPECT_TRUE(
        writesIn(sentSince(beforeFirewall)).join(QLatin1Char('\n')).contains(QLatin1String("quillmeade_temp_block")))
        << "Apply Now writes the firewall rules for every member";

    // A fresh mark, so the writes of the pools fix and Apply Now are not counted against the two
    // refused actions below.
    const qsizetype before = sentCount();
    UpgradeUndoRecord record;
    record.name = QStringLiteral("u-1.json");
    awaitVoid(model->undoLastUpgrade(record));
    EXPECT_EQ(model->errorText(), std::optional<QString>(refusal));
    RouterFlagSwitches flags(routerVm->session(), repo, clock);
    DiagnoseSwitches switches(flags, model);
    EXPECT_EQ(await(switches.setLockoutEnabled(false)), std::optional<QString>(refusal));
    EXPECT_TRUE(routerVm->selectedRouter()->lockoutEnabled);
    // Covers the undo and the lockout switch together. Reads are allowed, since writesIn keeps
    // only set, add, remove and run commands.
    EXPECT_EQ(writesIn(sentSince(before)), QStringList{});
    EXPECT_FALSE(model->pressing());
    EXPECT_FALSE(model->running());

    // Router sharing is every member's switch: saved, put on the router, checked again.
    const qsizetype beforeSwitch = sentCount();
    EXPECT_EQ(await(switches.setBlockRouterSharing(true)), std::nullopt);
    EXPECT_TRUE(routerVm->selectedRouter()->blockRouterSharing);
    const QStringList sent = sentSince(beforeSwitch);
    const QStringList writes = writesIn(sent);
    // Must stop the test when empty, because writes.last() below needs an element.
    ASSERT_FALSE(writes.isEmpty()) << "the router's sharing rule follows the switch";
    // Looks only behind the last write: if that sentence stands at 1 and 4, the search starts at
    // 5. The list's contains compares whole entries, so the print must have been sent without
    // further words.
    EXPECT_TRUE(sent.mid(sent.lastIndexOf(writes.last()) + 1).contains(QStringLiteral("/system/scheduler/print")))
        << "the check runs again after it";
}

} // namespace
} // namespace qm::diagnosetest
