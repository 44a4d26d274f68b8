/*
 * Runs the VLAN migration view model against a simulated router and checks both sides: what the
 * view model reports, and what the router's tables hold afterwards. A preflight reads the router
 * and builds the plan that migrate() then carries out, so trouble for the run itself (a server
 * fault, a request filter, a changed row or clock) is set up between the two. The fixture's
 * router, server, clock and routerId are shared state: changing routerId in mid-test stands for
 * selecting another router, and time passes only as the simulated clock is moved on.
 */
#include "tests/features/lan/vlan_migration_sim_fixture.h"

#include "core/scripts/router_artefacts.h"

namespace qm::vlan_migration_sim_tests {
namespace {

using vlan_migration_sim::kPassword;
using vlan_migration_sim::MigrationSim;

TEST_F(MigrationSim, ACleanRunLeavesTheVerifiedLayoutAndNothingOfTheRun) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight()) << issueTexts().join(QLatin1Char('\n')).toStdString();
    // Stops the test here when there is no plan, since the next line dereferences it.
    ASSERT_TRUE(m.plan());
    EXPECT_EQ(m.plan()->secondaryBridge, QStringLiteral("bridge-lan"));
    EXPECT_EQ(m.snapshot()->hotspotUsers, 3);
    EXPECT_EQ(m.snapshot()->hotspotAddress, QStringLiteral("10.5.50.1/24"));
    EXPECT_EQ(m.rollbackMinutes(), 10);
    ASSERT_TRUE(migrate()) << m.error().value_or(QString()).toStdString();
    EXPECT_TRUE(m.migrated());
    EXPECT_FALSE(m.error());
    EXPECT_TRUE(has(QStringLiteral("/interface/bridge"), QStringLiteral("QM_Bridge")));
    EXPECT_FALSE(has(QStringLiteral("/interface/bridge"), QStringLiteral("bridge-hotspot")));
    EXPECT_EQ(bridgeOf(QStringLiteral("ether2")), QStringLiteral("QM_Bridge"));
    // The scripts exist only to carry the run, so a verified and disarmed migration takes them all
    // away again, along with the rollback scheduler and the backup it would have loaded.
    for (const char* left : {"qm_rollback_exec", "qm_arm_rollback", "quillmeade_vlan_migrate", "qm_disarm_rollback",
                             "qm_pre_migrate_unblock"})
        EXPECT_FALSE(has(QStringLiteral("/system/script"), QString::fromLatin1(left))) << left;
    EXPECT_FALSE(has(QStringLiteral("/system/scheduler"), QStringLiteral("qm_rollback")));
    EXPECT_FALSE(has(QStringLiteral("/file"), QStringLiteral("qm_pre_vlan.backup")));
    // migrate() can return while the security rules are still going in, so the rules are looked at
    // only after this.
    settle();
    EXPECT_GT(stamped(), 0) << "the rule set went in again";
    // The router starts with one stamped rule, so the count above would hold even if nothing had
    // been reapplied. The old rule's id being gone shows that the set was really replaced.
    EXPECT_FALSE(router.item(QStringLiteral("/ip/firewall/filter"), firewallRule)) << "the pinned rule went";
    for (const QString& line : lines) EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
    // Another router shows its own.
    routerId = QStringLiteral("r2");
    // The outcome is tied to the router it was reached on: r2 does not show it, and going back to
    // r1 brings it up again, so a switch hides it without clearing it.
    EXPECT_FALSE(m.migrated());
    routerId = QStringLiteral("r1");
    EXPECT_TRUE(m.migrated());
}

// "Check again" while the security rules go in after a migration: the check
// reads the migrated router, and the rules' outcome and the up-to-date run
// still come, so the retry is not left waiting for ever.
TEST_F(MigrationSim, ACheckWhileTheSecurityRulesGoInLeavesTheirOutcomeStanding) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    // The rule set's first read of the filter table answers late: the rules are still going in.
    server->addFault({.kind = sim::SimFault::Kind::Delay,
                      .command = QStringLiteral("/ip/firewall/filter/print"),
                      .delay = std::chrono::seconds(30)});
    ASSERT_TRUE(migrate()) << m.error().value_or(QString()).toStdString();
    // Makes sure the two really overlap. If the rules were already in, the check below would meet
    // nothing and the test would prove nothing.
    ASSERT_TRUE(m.securityBusy());
    auto check = test::capture(m.preflight());
    // The check and the rules are awaited together. The limit of 60 seconds leaves room for the 30
    // second delay plus the work that follows it.
    ASSERT_TRUE(test::drive(
        clock, [&] { return check->done && !m.securityBusy(); }, std::chrono::seconds(60)))
        << "the security rules are still shown as going in";
    EXPECT_TRUE(m.alreadyMigrated());
    EXPECT_TRUE(m.securityOk()) << m.securityError().value_or(QString()).toStdString();
    EXPECT_GT(stamped(), 0);
    // Exactly one: the check in between neither swallows the up-to-date run nor sets off a second
    // one.
    EXPECT_EQ(upToDateRuns, 1);
    EXPECT_FALSE(m.step());
}

// Between the check and the press the router's own scripts change the counted
// tables (the voucher expiry removes a used voucher, a plan is added): the run
// judges what the migration did against the router as it was when it started.
TEST_F(MigrationSim, ChangesBeforeThePressAreNotTakenForLossesOfTheMigration) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    const auto used = router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("v2"));
    ASSERT_TRUE(used);
    // The preflight counted 3 hotspot users and 2 are left now. Judged against the preflight's
    // count, the run would report one user lost and leave the rollback armed.
    router.removeItem(QStringLiteral("/ip/hotspot/user"), used->value(QStringLiteral(".id")));
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("7days")}});
    EXPECT_TRUE(migrate()) << m.error().value_or(QString()).toStdString();
    EXPECT_TRUE(m.migrated());
    EXPECT_FALSE(has(QStringLiteral("/system/scheduler"), QStringLiteral("qm_rollback")));
}

TEST_F(MigrationSim, AHotspotDisabledAfterwardsFailsTheRunAndTheRouterRollsBack) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    // The filter lets the migration script finish first and then disables each hotspot server, so
    // the script itself succeeds and only the verification can notice. Matching on the script's
    // name leaves the arm and unblock runs alone.
    router.addFilter([](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        sim::SimReply reply = next();
        if (req.command == QLatin1String("/system/script/run") &&
            req.attribute(QStringLiteral("number")) == QStringLiteral("quillmeade_vlan_migrate"))
            for (const sim::SimItem& h : r.items(QStringLiteral("/ip/hotspot")))
                r.updateItem(QStringLiteral("/ip/hotspot"), h.value(QStringLiteral(".id")),
                             {{QStringLiteral("disabled"), QStringLiteral("true")}});
        return reply;
    });
    EXPECT_FALSE(migrate());
    EXPECT_EQ(issueTexts(), QStringList{QStringLiteral("BLOCKER: The hotspot server is disabled.")});
    EXPECT_TRUE(m.error()->startsWith(
        QStringLiteral("Verification failed \u2014 the router will restore itself and reboot within 10 minutes.")));
    // A failed verification must leave the rollback armed, because it is what brings the router
    // back.
    EXPECT_TRUE(has(QStringLiteral("/system/scheduler"), QStringLiteral("qm_rollback")));
    EXPECT_FALSE(m.mayMigrate());

    // The rollback is due after 10 minutes; the extra 5 seconds carry the clock safely past that
    // moment.
    clock.advance(std::chrono::minutes(10) + std::chrono::seconds(5));
    EXPECT_FALSE(has(QStringLiteral("/interface/bridge"), QStringLiteral("QM_Bridge")));
    EXPECT_TRUE(has(QStringLiteral("/interface/bridge"), QStringLiteral("bridge-hotspot")));
    EXPECT_EQ(bridgeOf(QStringLiteral("ether2")), QStringLiteral("bridge-hotspot"));
    EXPECT_TRUE(router.item(QStringLiteral("/ip/firewall/filter"), firewallRule)) << "the application's rule is back";
    // Once only: the restored configuration must not bring back a scheduler that fires again.
    EXPECT_EQ(schedulers->runsOf(QStringLiteral("qm_rollback")), 1);
}

TEST_F(MigrationSim, ALostScriptReplyStillVerifiesAndATimedOutDisarmThatRanCounts) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    // Runs: the arm, the unblock, the migration (its reply lost), the disarm (its reply late).
    server->addFault(
        {.kind = sim::SimFault::Kind::DropAfter, .command = QStringLiteral("/system/script/run"), .after = 2});
    server->addFault({.kind = sim::SimFault::Kind::Delay,
                      .command = QStringLiteral("/system/script/run"),
                      .delay = std::chrono::seconds(60),
                      .after = 3});
    EXPECT_TRUE(migrate()) << m.error().value_or(QString()).toStdString();
    EXPECT_TRUE(m.migrated());
    // The router's own table settles it: the scheduler is gone, so the disarm took effect although
    // its reply came too late.
    EXPECT_FALSE(has(QStringLiteral("/system/scheduler"), QStringLiteral("qm_rollback")));
}

// The router's clock jumps between the verification and the disarm: its
// rollback fires first and loads the old configuration, and the disarm then
// finds no scheduler, as it would after a disarm that went through.
TEST_F(MigrationSim, ARollbackThatRanBeforeTheDisarmIsToldAsTheOldLayout) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    const std::shared_ptr<bool> jumped = rollBackBeforeTheDisarm();
    EXPECT_FALSE(migrate(std::chrono::seconds(180)));
    // Without the jump the run would be an ordinary success, and the checks below would say
    // nothing about the rollback.
    ASSERT_TRUE(*jumped);
    EXPECT_EQ(schedulers->runsOf(QStringLiteral("qm_rollback")), 1) << "the rollback ran";
    EXPECT_FALSE(has(QStringLiteral("/interface/bridge"), QStringLiteral("QM_Bridge")));
    EXPECT_TRUE(has(QStringLiteral("/interface/bridge"), QStringLiteral("bridge-hotspot")));
    // A missing scheduler fits both a disarm and a rollback that fired, so success may not be
    // concluded from it alone. The bridges tell the two apart.
    EXPECT_FALSE(m.migrated()) << "the router is not migrated";
    ASSERT_TRUE(m.error());
    EXPECT_TRUE(m.error()->startsWith(QStringLiteral("Migration rolled back: Shop router is on its old layout.")))
        << m.error()->toStdString();
    EXPECT_EQ(upToDateRuns, 0) << "no after-work for a layout the router does not hold";
}

TEST_F(MigrationSim, AFailedArmSaysNoneIsArmedAndALateConfirmationArmsNothing) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    // The first script run after the preflight is the arm, so the run fails before the unblock or
    // the migration is reached.
    server->addFault({.kind = sim::SimFault::Kind::Trap,
                      .command = QStringLiteral("/system/script/run"),
                      .message = QStringLiteral("failure: backup not created")});
    EXPECT_FALSE(migrate());
    EXPECT_TRUE(m.error()->contains(QStringLiteral("No rollback is armed"))) << m.error()->toStdString();
    EXPECT_FALSE(m.error()->contains(QStringLiteral("still armed")));
    EXPECT_TRUE(has(QStringLiteral("/interface/bridge"), QStringLiteral("bridge-hotspot")));
    EXPECT_EQ(stamped(), 1) << "the firewall was not touched";

    ASSERT_TRUE(preflight());
    // Set after the preflight has passed, so the press has to read the clock again. From 23:50 a
    // rollback 10 minutes ahead would fall on midnight, and the run is refused before any script
    // is added.
    sim::SimClock::of(router)->setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(23, 50), Qt::UTC));
    server->clearReceived();
    EXPECT_FALSE(migrate());
    EXPECT_TRUE(m.error()->startsWith(QStringLiteral("Router clock is 23:50"))) << m.error()->toStdString();
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);
    EXPECT_FALSE(m.mayMigrate());
}

TEST_F(MigrationSim, WithoutAPreflightOrOnAnotherRouterNothingIsSent) {
    VlanMigrationViewModel& m = model();
    EXPECT_FALSE(migrate());
    EXPECT_EQ(m.error(), QStringLiteral("Run preflight first."));
    ASSERT_TRUE(preflight());
    routerId = QStringLiteral("r2");
    // Forgets the preflight's sentences, so the count below covers the press alone. It must be
    // zero, which rules out even a read: r1's plan is refused for r2 before anything is sent.
    server->clearReceived();
    EXPECT_FALSE(migrate());
    EXPECT_EQ(m.error(), QStringLiteral("Run preflight first."));
    EXPECT_EQ(server->received().size(), 0);
}

// Another change to the router under way (an entry check, Upgrade & Repair, Undo): the
// press sends nothing. A run counts in the register until its rollback is disarmed.
TEST_F(MigrationSim, WhileAnotherChangeRunsThePressSendsNothingAndARunHoldsTheRegister) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    writing.begin();
    server->clearReceived();
    EXPECT_FALSE(migrate());
    EXPECT_EQ(m.error(), QStringLiteral("An upgrade or an Undo is still running. Try again when it has finished."));
    EXPECT_EQ(server->received().size(), 0);
    writing.end();

    bool heldDuringRun = false;
    // The register is free again by the time migrate() returns, so it is sampled from inside the
    // run, at each change that shows a step. One sighting is enough, and the "or" keeps it.
    QObject::connect(&m, &VlanMigrationViewModel::changed, [&] {
        if (m.step()) heldDuringRun = heldDuringRun || writing.any();
    });
    // No new preflight is needed here: the refused press above left the plan usable.
    ASSERT_TRUE(migrate()) << m.error().value_or(QString()).toStdString();
    EXPECT_TRUE(heldDuringRun);
    EXPECT_FALSE(writing.any());
}

TEST_F(MigrationSim, ARouterAlreadyMigratedStopsAtTheFirstCheck) {
    // The bridge's name alone marks a router as migrated; nothing else of the new layout is set up
    // here.
    router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("QM_Bridge")}});
    VlanMigrationViewModel& m = model();
    EXPECT_FALSE(preflight());
    EXPECT_TRUE(m.alreadyMigrated());
    // The single finding shows that the preflight ended there and did not go on to judge the rest
    // of the router.
    EXPECT_EQ(issueTexts(), QStringList{QStringLiteral("BLOCKER: This router already has QM_Bridge.")});
    EXPECT_FALSE(m.plan());
    routerId = QStringLiteral("r2");
    EXPECT_FALSE(m.alreadyMigrated());
}

TEST_F(MigrationSim, AReadFailingAfterTheBridgeChecksKeepsTheirFindings) {
    // With the seeded bridge-lan this makes two extra bridges, which is worth a warning but does
    // not stop the preflight, so it goes on to the read that fails.
    router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("bridge-guest")}});
    // The VLAN interfaces are read after the bridges are judged.
    const int refuse = router.addFilter(
        [](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            if (req.command == QLatin1String("/interface/vlan/print"))
                throw sim::SimTrap(QStringLiteral("failure: busy"));
            return next();
        });
    VlanMigrationViewModel& m = model();
    EXPECT_FALSE(preflight());
    router.removeFilter(refuse);
    const QStringList texts = issueTexts();
    // Both entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(texts.at(0).startsWith(QStringLiteral("WARNING: Found 2 extra bridges (bridge-lan, bridge-guest).")));
    EXPECT_TRUE(texts.at(1).startsWith(QStringLiteral("BLOCKER: Preflight failed: "))) << texts.at(1).toStdString();
    EXPECT_TRUE(m.error() && m.error()->startsWith(QStringLiteral("Preflight failed: ")));
    // The checks that did pass are no ground for a plan: one failed read and there is nothing to
    // migrate with.
    EXPECT_FALSE(m.plan());
}

} // namespace
} // namespace qm::vlan_migration_sim_tests
