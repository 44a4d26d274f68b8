// The dashboard-entry upgrade and bringRouterUpToDate over a scripted checker
// on the fake clock.
#include "core/routeros/command_executor_service.h"
#include "tests/support/router_faces.h"
#include "features/router/api/bring_router_up_to_date.h"
#include "tests/features/dashboard/upgrade_fixture.h"

namespace qm::clocktest {
namespace {

using S = UpToDateStep;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives RouterAutoUpgrade and bringRouterUpToDate against a scripted checker, with time moved by
// hand on a fake clock. Each test builds a session, plays one script per expected check (the first
// before any write, the second after the writes) and then compares the outcome with the notes
// shown, the steps written and the stamps left. Session memory in UpToDateSession and the entry
// stamp in SharedPrefsService are static and outlive a run, so a test that needs a second real
// check has to clear them or change the build. Router r1 is the selected one throughout.
class AutoUpgradeTest : public UpgradeFixture {
protected:
    // The result of one entry check together with the fake time it used, which lets the timeout
    // tests compare exact durations.
    struct Entry {
        AutoUpgradeOutcome outcome = AutoUpgradeOutcome::noRouter;
        milliseconds took{0};
    };

    // Runs an entry check to its end, moving fake time a second at a time.
    Entry enter(RouterAutoUpgrade& run) {
        // The clock moves in 100 ms steps and only while the run is unfinished, so took is exact
        // to 100 ms and is zero for an entry that is turned down at once. The loop gives up after
        // 3000 steps, or 300 s of fake time, well past the 90 s bound of a check.
        const milliseconds start = clock.monotonic();
        auto out = test::capture(run.onDashboardEntry(&notes, &notes));
        for (int i = 0; i < 3000 && !out->done; ++i) {
            test::drainEvents();
            if (!out->done) clock.advance(milliseconds(100));
        }
        EXPECT_TRUE(out->done);
        // A run that ends without a value reads as noRouter. No test here expects that outcome, so
        // it shows up as a mismatch.
        return Entry{out->value.value_or(AutoUpgradeOutcome::noRouter), clock.monotonic() - start};
    }
    RouterAutoUpgrade autoUpgrade() {
        // The lambda reads mayChange when it is called, not when the object is made, so the
        // fixture must outlive the returned object.
        return RouterAutoUpgrade([this] { return mayChange; }, test::autoUpgradeOf(*routerVm));
    }
    bool stampedHere() { return SharedPrefsService::entryChecked(QStringLiteral("r1")).has_value(); }
    bool stampedInCloud() {
        // Pending events are delivered first, so that a cloud write still in the queue is counted
        // before the document is read.
        test::drainEvents();
        return routerDoc()->contains(QStringLiteral("entry_checked"));
    }

    RecordingNotes notes;
    bool mayChange = true;
};

// Each outcome, the note it leaves, and whether it stamps the entry check.
TEST_F(AutoUpgradeTest, EachOutcomeLeavesItsNoteAndItsStamp) {
    // One row of the table. stamped refers to the stamp on this device, and current to the
    // session's memory that the router needs nothing more. The two differ: a failed or held run is
    // stamped but not current.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        AutoUpgradeOutcome outcome;
        QStringList notes;
        bool stamped;
        bool current;
    };
    const Case cases[] = {
        {"nothing due but a heavy step",
         [this] {
             // Both stale steps belong to the set that the entry check skips, so nothing is left
             // to write and the router still counts as current.
             checker->play({test::ScriptedRun{{S::tunnel, S::hotspotPools}}});
         },
         AutoUpgradeOutcome::current,
         {},
         true,
         true},
        {"updated",
         [this] {
             // The second, empty run is the check after the writes. It finds nothing stale, which
             // turns the written steps into updated.
             checker->play({test::ScriptedRun{{S::script, S::firewall}}, test::ScriptedRun{}});
         },
         AutoUpgradeOutcome::updated,
         {},
         true,
         true},
        {"a refused write",
         [this] {
             // The firewall write is refused and the second check still reports that step as
             // stale, so the run fails although the script step went through.
             checker->play({test::ScriptedRun{{S::script, S::firewall}}, test::ScriptedRun{{S::firewall}}});
             checker->refuse = {{S::firewall, QStringLiteral("no")}};
         },
         AutoUpgradeOutcome::failed,
         {QStringLiteral("failed")},
         true,
         false},
        {"the check after the writes did not finish",
         [this] {
             // The second check has 50 reads 2 s apart, 100 s in all, so it passes the 90 s bound
             // before it can confirm the write.
             checker->play(
                 {test::ScriptedRun{{S::script}}, test::ScriptedRun{{}, true, false, std::nullopt, 50, seconds(2)}});
         },
         AutoUpgradeOutcome::unverified,
         {QStringLiteral("unverified")},
         true,
         false},
        {"held after an undo",
         [this] {
             // Only one run is scripted, because a hold ends the entry after its first check with
             // nothing written.
             checker->play({test::ScriptedRun{{S::script}}});
             test::run(routerVm->setUpgradeHold(
                 UpgradeHold::now(QStringLiteral("2.4.0+51"), QStringLiteral("undo"), clock.now())));
         },
         AutoUpgradeOutcome::held,
         {QStringLiteral("held")},
         true,
         false},
        {"a member who may not change the router",
         [this] {
             checker->play({test::ScriptedRun{{S::script}}});
             mayChange = false;
         },
         AutoUpgradeOutcome::staffNote,
         {QStringLiteral("staff")},
         true,
         false},
        {"an untrustworthy check",
         [this] {
             // The false marks the check's result as not to be relied on, so the stale script step
             // is not acted on and no stamp is left. The next entry can then check again.
             checker->play({test::ScriptedRun{{S::script}, false}});
         },
         AutoUpgradeOutcome::checkFailed,
         {},
         false,
         false},
        {"a silent router",
         [this] {
             // Of 30 reads one second apart only the first two are answered, so the check ends
             // through silence and not because its script ran out.
             checker->play({test::ScriptedRun{{S::script}, true, false, std::nullopt, 30, seconds(1), 2}});
         },
         AutoUpgradeOutcome::checkTimedOut,
         {QStringLiteral("timedOut")},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Session memory and the stamp are cleared for each row. Left over from the row before,
        // they would end the entry as alreadyCurrent or checkedThisBuild without a check.
        UpToDateSession::reset();
        test::run(SharedPrefsService::clearEntryChecked(QStringLiteral("r1")));
        mayChange = true;
        notes.notes.clear();
        makeCheckedSession();
        // The row is arranged after the resets and after the session is made, since it scripts the
        // checker, sets the hold or turns mayChange off. Done earlier, the reset of mayChange
        // above would undo the staff row.
        c.arrange();
        RouterAutoUpgrade run = autoUpgrade();
        // True for the held and the staff rows too: both are turned down only after the check has
        // run, not before it starts.
        EXPECT_TRUE(run.wouldCheck());
        const Entry e = enter(run);
        EXPECT_EQ(autoUpgradeOutcomeName(e.outcome), autoUpgradeOutcomeName(c.outcome));
        QStringList shown = notes.notes;
        // Whether the dialog opens depends on how long the writing takes, which has its own test,
        // so its two entries are dropped before the notes are compared.
        shown.removeAll(QStringLiteral("dialog"));
        shown.removeAll(QStringLiteral("hide"));
        EXPECT_EQ(shown, c.notes);
        EXPECT_EQ(stampedHere(), c.stamped);
        EXPECT_EQ(UpToDateSession::isCurrent(QStringLiteral("r1")), c.current);
        EXPECT_FALSE(notes.dialogOpen) << "no cover left over";
        EXPECT_FALSE(RouterAutoUpgrade::entryCheckRunning());
        if (c.outcome == AutoUpgradeOutcome::held || c.outcome == AutoUpgradeOutcome::staffNote) {
            EXPECT_TRUE(checker->writes.isEmpty());
        }
    }
}

// A member without the right to change the router must not use up the owner's check: the stamp
// stays on the member's device and the shared router document is left alone.
TEST_F(AutoUpgradeTest, AStaffMemberStampsTheDeviceButNotTheCloud) {
    makeCheckedSession();
    checker->play({test::ScriptedRun{{S::script}}});
    mayChange = false;
    RouterAutoUpgrade run = autoUpgrade();
    EXPECT_EQ(enter(run).outcome, AutoUpgradeOutcome::staffNote);
    EXPECT_TRUE(stampedHere());
    EXPECT_FALSE(stampedInCloud());

    // The owner on another build stamps both.
    appVersion = QStringLiteral("2.4.1+52");
    mayChange = true;
    // The device already carries the staff member's stamp. The changed appVersion is what lets
    // this entry check again instead of ending as checkedThisBuild.
    checker->play({test::ScriptedRun{}});
    RouterAutoUpgrade owner = autoUpgrade();
    EXPECT_EQ(enter(owner).outcome, AutoUpgradeOutcome::current);
    EXPECT_TRUE(stampedInCloud());
}

// Two limits apply to a check: 20 s of silence since the last answered read, and 90 s in total.
// Each half of the test lets one of them strike first.
TEST_F(AutoUpgradeTest, TheCheckEndsTwentySecondsAfterItsLastAnsweredReadOrAtNinetySeconds) {
    makeCheckedSession();
    // Reads answer every 10 s: it runs to its 90 s bound.
    checker->play({test::ScriptedRun{{S::script}, true, false, std::nullopt, 40, seconds(10)}});
    RouterAutoUpgrade patient = autoUpgrade();
    Entry e = enter(patient);
    EXPECT_EQ(e.outcome, AutoUpgradeOutcome::checkTimedOut);
    // The script would need 40 reads of 10 s, or 400 s. Each answer comes inside the 20 s of
    // silence allowed, so only the total bound can stop it.
    EXPECT_EQ(e.took, seconds(90));
    EXPECT_TRUE(checker->abandoned);
    EXPECT_TRUE(checker->writes.isEmpty());
    EXPECT_FALSE(stampedHere()) << "the next entry tries again";

    // Reads that stop answering after the third: 20 s after it.
    makeCheckedSession();
    checker->play({test::ScriptedRun{{S::script}, true, false, std::nullopt, 40, seconds(5), 3}});
    RouterAutoUpgrade silent = autoUpgrade();
    e = enter(silent);
    EXPECT_EQ(e.outcome, AutoUpgradeOutcome::checkTimedOut);
    // Three reads answered 5 s apart make 15 s, and 20 s of silence after the third bring the end
    // to 35 s.
    EXPECT_EQ(e.took, seconds(35));
    EXPECT_EQ(notes.notes.last(), QStringLiteral("timedOut"));
    EXPECT_EQ(checker->deadlinesTaken.last(), seconds(9)) << "each read bounded by 9 s";
    EXPECT_TRUE(checker->skipsGiven.isEmpty());
}

TEST_F(AutoUpgradeTest, TheUpdateDialogOpensOnlyAfterASecondOfWriting) {
    makeCheckedSession();
    checker->play({test::ScriptedRun{{S::script}}, test::ScriptedRun{}});
    // One step written in 500 ms stays under the second after which the dialog opens, so the user
    // sees no flicker.
    checker->writeGap = milliseconds(500);
    RouterAutoUpgrade quick = autoUpgrade();
    EXPECT_EQ(enter(quick).outcome, AutoUpgradeOutcome::updated);
    EXPECT_FALSE(notes.notes.contains(QStringLiteral("dialog")));

    // The first run left the router current and stamped. Both marks have to go, or the second
    // entry would end without a check.
    UpToDateSession::reset();
    test::run(SharedPrefsService::clearEntryChecked(QStringLiteral("r1")));
    makeCheckedSession();
    checker->play({test::ScriptedRun{{S::script, S::autoDelete}}, test::ScriptedRun{}});
    // Two steps at 2 s each keep the writing going past one second, so the dialog opens and is
    // hidden again at the end.
    checker->writeGap = seconds(2);
    checker->cutsOverdue = true;
    checker->deleteChanges = true;
    RouterAutoUpgrade slow = autoUpgrade();
    EXPECT_EQ(enter(slow).outcome, AutoUpgradeOutcome::updated);
    // The notes are not cleared between the two runs, so this exact list also shows that the quick
    // run left none.
    EXPECT_EQ(notes.notes, (QStringList{QStringLiteral("dialog"), QStringLiteral("hide")}));
    EXPECT_TRUE(notes.notices.voucherCheckCutsOverdue);
    ASSERT_TRUE(notes.notices.autoDeleteKeep);
    EXPECT_EQ(notes.notices.autoDeleteKeep->seconds(), 7200);
    // The heavy steps are left out by handing them over as a skip set, not by filtering what the
    // check reports.
    EXPECT_EQ(checker->skipsGiven.last(), (QSet<S>{S::tunnel, S::hotspotPools}));
}

TEST_F(AutoUpgradeTest, OneCheckPerStartAndNoneWhileTheRouterIsBusyOrCurrent) {
    makeCheckedSession();
    checker->play({test::ScriptedRun{{S::script}, true, false, std::nullopt, 5, seconds(1)}, test::ScriptedRun{}});
    RouterAutoUpgrade first = autoUpgrade();
    // Started without moving the clock, so the first check is still waiting for its reads when the
    // second object asks.
    auto running = test::capture(first.onDashboardEntry(&notes, &notes));
    RouterAutoUpgrade second = autoUpgrade();
    EXPECT_FALSE(second.wouldCheck());
    EXPECT_EQ(enter(second).outcome, AutoUpgradeOutcome::running);
    for (int i = 0; i < 60 && !running->done; ++i) clock.advance(seconds(1));
    ASSERT_TRUE(running->done);
    EXPECT_EQ(*running->value, AutoUpgradeOutcome::updated);

    RouterAutoUpgrade again = autoUpgrade();
    EXPECT_FALSE(again.wouldCheck());
    EXPECT_EQ(enter(again).outcome, AutoUpgradeOutcome::alreadyCurrent);

    // Forgetting the session leaves the stamp on the device, and that alone is enough to stop
    // another check on the same build.
    UpToDateSession::reset();
    RouterAutoUpgrade stamped = autoUpgrade();
    EXPECT_EQ(enter(stamped).outcome, AutoUpgradeOutcome::checkedThisBuild);

    // A write on the channel makes the router busy for 5 s.
    test::run(SharedPrefsService::clearEntryChecked(QStringLiteral("r1")));
    makeCheckedSession();
    test::run(routerVm->channel()->execute({QStringLiteral("/system/identity/set"), QStringLiteral("=name=x")}));
    RouterAutoUpgrade busy = autoUpgrade();
    EXPECT_FALSE(busy.wouldCheck());
    EXPECT_EQ(enter(busy).outcome, AutoUpgradeOutcome::busy);
    // Zero, because being busy is found out before the checker is asked for anything.
    EXPECT_EQ(checker->runsStarted, 0);

    // Without a checker in this build the entry check does nothing.
    routerVm->setCheckerFactory({});
    // Six seconds take the clock past the 5 s of the write above. Otherwise the entry could end as
    // busy and say nothing about the missing checker.
    clock.advance(seconds(6));
    RouterAutoUpgrade inert = autoUpgrade();
    EXPECT_FALSE(inert.wouldCheck());
    notes.notes.clear();
    EXPECT_EQ(enter(inert).outcome, AutoUpgradeOutcome::checkFailed);
    EXPECT_TRUE(notes.notes.isEmpty());
    EXPECT_FALSE(stampedHere());
}

// Another change to a router under way (Upgrade & Repair, Undo, the VLAN migration):
// no entry check starts; one that runs counts in the register until it ends.
TEST_F(AutoUpgradeTest, NoCheckStartsWhileAnotherChangeRunsAndARunningOneHoldsTheRegister) {
    makeCheckedSession();
    UpgradeWriting writing;
    AutoUpgradeRouter routers = test::autoUpgradeOf(*routerVm);
    routers.writing = &writing;
    writing.begin();
    RouterAutoUpgrade held([this] { return mayChange; }, routers);
    EXPECT_FALSE(held.wouldCheck());
    EXPECT_EQ(enter(held).outcome, AutoUpgradeOutcome::busy);
    EXPECT_EQ(checker->runsStarted, 0);
    EXPECT_FALSE(stampedHere());
    // Each begin needs its end: while the register still counts a change, the next wouldCheck
    // would be false.
    writing.end();

    checker->play({test::ScriptedRun{{S::script}, true, false, std::nullopt, 5, seconds(1)}, test::ScriptedRun{}});
    RouterAutoUpgrade run([this] { return mayChange; }, routers);
    EXPECT_TRUE(run.wouldCheck());
    auto running = test::capture(run.onDashboardEntry(&notes, &notes));
    // Looked at before the clock moves, so the run enters the register as it starts and not at its
    // first write.
    EXPECT_TRUE(writing.any()) << "the running check counts as a change under way";
    for (int i = 0; i < 60 && !running->done; ++i) clock.advance(seconds(1));
    ASSERT_TRUE(running->done);
    EXPECT_EQ(*running->value, AutoUpgradeOutcome::updated);
    EXPECT_FALSE(writing.any());
}

TEST_F(AutoUpgradeTest, StepsHeldBackThisSessionAreNotTriedAgain) {
    makeCheckedSession();
    // Held back before the entry, as after a failed write. The only stale step is in that set, so
    // there is nothing to try, yet the check itself counts and is stamped.
    UpToDateSession::holdBack(QStringLiteral("r1"), {S::firewall});
    checker->play({test::ScriptedRun{{S::firewall}}});
    RouterAutoUpgrade run = autoUpgrade();
    EXPECT_EQ(enter(run).outcome, AutoUpgradeOutcome::heldBack);
    EXPECT_TRUE(checker->writes.isEmpty());
    EXPECT_TRUE(stampedHere());
    EXPECT_FALSE(UpToDateSession::isCurrent(QStringLiteral("r1")));
}

TEST_F(AutoUpgradeTest, BringingARouterUpToDateHonoursTheHoldAndTheSessionMemory) {
    makeCheckedSession();
    checker->play({test::ScriptedRun{{S::script, S::tunnel}}});
    test::run(
        routerVm->setUpgradeHold(UpgradeHold::now(QStringLiteral("2.4.0+51"), QStringLiteral("undo"), clock.now())));
    UpToDateResult r = test::run(bringRouterUpToDate(*routerVm, QStringLiteral("enrolment")));
    EXPECT_EQ(r.outcome, UpToDateOutcome::held);
    // stale lists what the check found, including the tunnel step, which would not be written even
    // without the hold.
    EXPECT_EQ(r.stale, (QList<S>{S::script, S::tunnel}));
    EXPECT_TRUE(checker->writes.isEmpty());
    EXPECT_FALSE(UpToDateSession::isCurrent(QStringLiteral("r1")));
    EXPECT_TRUE(stampedHere()) << "the entry check is still noted";
    EXPECT_EQ(r.summary(), QStringLiteral("stale: script, tunnel; held after an undo, nothing written"));

    // An empty hold lifts the earlier one, so the same stale steps now lead to a write.
    test::run(routerVm->setUpgradeHold(std::nullopt));
    checker->play({test::ScriptedRun{{S::script, S::tunnel}}, test::ScriptedRun{{S::tunnel}}});
    r = test::run(bringRouterUpToDate(*routerVm, QStringLiteral("vlan migration")));
    EXPECT_EQ(r.outcome, UpToDateOutcome::updated);
    EXPECT_EQ(r.written, QList<S>{S::script});
    EXPECT_EQ(checker->skipsGiven.last(), (QSet<S>{S::tunnel, S::hotspotPools}));
    // The tunnel step is still stale in the second check, but it is in the skip set and does not
    // keep the router from being current.
    EXPECT_TRUE(UpToDateSession::isCurrent(QStringLiteral("r1")));
    EXPECT_EQ(leanAsked.last(), true);

    UpToDateSession::reset();
    // The step is stale before and after its write, so the write did not take. The run fails and
    // the step is remembered as held back for this session.
    checker->play({test::ScriptedRun{{S::lockout}}, test::ScriptedRun{{S::lockout}}});
    r = test::run(bringRouterUpToDate(*routerVm, QStringLiteral("restore")));
    EXPECT_EQ(r.outcome, UpToDateOutcome::failed);
    EXPECT_EQ(UpToDateSession::heldBack(QStringLiteral("r1")), QSet<S>{S::lockout});

    // Another router's record cannot be checked: the checker reads the selected one.
    UpToDateSession::reset();
    test::run(SharedPrefsService::clearEntryChecked(QStringLiteral("r2")));
    r = test::run(bringRouterUpToDate(*routerVm, QStringLiteral("enrolment"), record(QStringLiteral("r2"))));
    EXPECT_EQ(r.outcome, UpToDateOutcome::checkFailed);
    EXPECT_FALSE(UpToDateSession::isCurrent(QStringLiteral("r2")));
    EXPECT_FALSE(SharedPrefsService::entryChecked(QStringLiteral("r2")));

    // The run carries an error text and no stale steps. The text comes back as the result's
    // detail, and an empty stale list is not taken for a router that is up to date.
    checker->play({test::ScriptedRun{{}, false, false, QStringLiteral("no API")}});
    // Earlier runs in this test stamped r1, so the stamp is cleared to make its absence below mean
    // something.
    test::run(SharedPrefsService::clearEntryChecked(QStringLiteral("r1")));
    r = test::run(bringRouterUpToDate(*routerVm, QStringLiteral("enrolment")));
    EXPECT_EQ(r.outcome, UpToDateOutcome::checkFailed);
    EXPECT_EQ(r.detail, QStringLiteral("no API"));
    EXPECT_FALSE(stampedHere());
}

} // namespace
} // namespace qm::clocktest
