// The entry gate around the dashboard, offscreen: covers, notes and one run per
// dashboard start, over a scripted checker on the fake clock.
#include "features/dashboard/view_desktop/router_auto_upgrade_gate.h"
#include "tests/support/router_faces.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "features/home/viewmodel/home_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/dashboard/upgrade_fixture.h"
#include "tests/support/cloud/test_cloud.h"

#include <QLabel>
#include <QToolButton>

#include <map>

namespace qm::clocktest {
namespace {

using S = UpToDateStep;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The home view model's side of the router, with a connection the test can switch off. While
// online is false, a dashboard start ends with a start error and the gate has nothing to run for.
class GateShopRouter : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override { co_return online; }
    QCoro::Task<> clearSelectedRouter() override { co_return; }
    bool hasChannel() const override { return true; }
    QString selectedRouterId() const override { return QStringLiteral("r1"); }
    std::optional<QString> selectedRouterShopName() const override { return std::nullopt; }
    bool online = true;
};

// Fixed answers, so the firewall part of a dashboard start plays no role in what the gate shows.
class GateFirewall : public VpnFirewall {
public:
    QCoro::Task<VpnAudit> audit() override { co_return VpnAudit{std::nullopt, true, 3, 3, 0, 0}; }
    QCoro::Task<RetiredSweep> sweepRetired() override { co_return RetiredSweep{}; }
};

// Drives one or more gates over a scripted checker. A test scripts the checker, makes a gate,
// calls start() and then runToEnd(), which moves the fake clock until that gate's run is over.
// ended counts the finished runs of each gate, and taken those runToEnd() has already reported.
class GateTest : public UpgradeFixture {
protected:
    void SetUp() override {
        UpgradeFixture::SetUp();
        // Starts are remembered outside the gates, so an earlier test's start must not count as
        // handled here.
        RouterAutoUpgradeGate::resetHandledStarts();
        // The fixture's cloud as the app's, not owned.
        cloud::Cloud::setInstance(std::shared_ptr<cloud::Cloud>(std::shared_ptr<void>(), &cloud));
        cloud.memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("S")}});
        test::run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        home = std::make_unique<HomeViewModel>(port, clock, SharedPrefsService::shared(), testCloud);
        home->firewallFactory = [] { return std::make_unique<GateFirewall>(); };
        makeCheckedSession();
    }
    // The gates go before home, since each was given a raw pointer to it. The cloud instance is
    // reset before the base fixture, which holds the cloud, is taken down.
    void TearDown() override {
        gates.clear();
        home.reset();
        test::drainEvents();
        cloud::Cloud::resetInstance();
        UpgradeFixture::TearDown();
    }

    // The member's standing the gates read.
    ShopPermissionScope standing;

    // The returned pointer holds until dropGates() or TearDown(), as gates owns the object. With
    // shown false the gate is built and sized but stays hidden, so a run can end unseen.
    RouterAutoUpgradeGate* gate(bool shown = true) {
        auto child = new QLabel(QStringLiteral("dashboard"));
        child->setObjectName(QStringLiteral("dashboardContent"));
        RouterAutoUpgradeGateParts parts = RouterAutoUpgradeGateParts::desktop();
        // Reads standing when asked, not when the gate is built, so a test can still change the
        // member's rights afterwards.
        parts.mayChange = [this] { return standing.can(ShopPermission::routerAdmin); };
        gates.push_back(std::make_unique<RouterAutoUpgradeGate>(home.get(), test::autoUpgradeOf(*routerVm), child,
                                                                std::move(parts)));
        RouterAutoUpgradeGate* g = gates.back().get();
        // Counted per gate, so the runs of several gates stay apart. The gate is also the context
        // object, so the connection ends with it.
        QObject::connect(g, &RouterAutoUpgradeGate::runEnded, g, [this, g] { ++ended[g]; });
        g->resize(1000, 700);
        if (shown) g->show();
        test::drainEvents();
        return g;
    }
    void dropGates() {
        gates.clear();
        // The counts go together with the gates: a new gate may get the address of a deleted one
        // and would otherwise begin with its counts.
        ended.clear();
        taken.clear();
    }
    // A successful dashboard start.
    void start(bool force = false) {
        test::run(home->init(force));
        test::drainEvents();
    }
    // Moves fake time until the gate's next run ended (or a minute passed).
    bool runToEnd(RouterAutoUpgradeGate* g, std::function<void()> each = {}) {
        // A run that ended before this call and was not yet reported counts at once. Otherwise
        // time moves in steps of 100 ms, 600 of them making the minute.
        for (int i = 0; i < 600 && ended[g] <= taken[g]; ++i) {
            test::drainEvents();
            // Called after the events and before the clock moves, so the callback sees the state
            // that holds between two steps.
            if (each) each();
            if (ended[g] <= taken[g]) clock.advance(milliseconds(100));
        }
        test::drainEvents();
        if (ended[g] <= taken[g]) return false;
        // Takes over the whole count, so if two runs ended meanwhile, both are used up by this one
        // call.
        taken[g] = ended[g];
        return true;
    }
    // Empty for a missing note and for a hidden one, so closing a note and never having one look
    // the same here.
    static QString noteText(QWidget* g) {
        auto* note = g->findChild<QWidget*>(QStringLiteral("desktopRouterUpdateNote"));
        if (!note || !note->isVisible()) return {};
        return note->findChild<QLabel*>(QStringLiteral("desktopRouterUpdateNoteText"))->property("fullText").toString();
    }
    // A cover holding neither known widget is reported as "empty", so a bare cover cannot pass for
    // the checking one.
    static QString coverShows(RouterAutoUpgradeGate* g) {
        QWidget* c = g->cover();
        if (!c) return QStringLiteral("none");
        if (c->findChild<QWidget*>(QStringLiteral("desktopRouterUpdateDialog"))) return QStringLiteral("dialog");
        if (c->findChild<QWidget*>(QStringLiteral("desktopRouterCheckingCover"))) return QStringLiteral("checking");
        return QStringLiteral("empty");
    }

    GateShopRouter port;
    std::unique_ptr<HomeViewModel> home;
    std::vector<std::unique_ptr<RouterAutoUpgradeGate>> gates;
    std::map<const RouterAutoUpgradeGate*, int> ended;
    std::map<const RouterAutoUpgradeGate*, int> taken;
};

// Checking cover, update dialog after a second of writing, then nothing left;
// back is refused while covered.
TEST_F(GateTest, ACoveredRunGoesCheckingThenDialogThenNoCover) {
    standing.current = {ShopPermission::routerAdmin}; // a member who may update the router
    // The first scripted run finds the script step due and the second, after the writing, finds
    // nothing left, which makes the outcome updated.
    checker->play({test::ScriptedRun{{S::script}, true, false, std::nullopt, 3, seconds(1)},
                   test::ScriptedRun{{}, true, false, std::nullopt, 3, seconds(1)}});
    // Writing has to outlast the second after which the dialog takes over; with three seconds the
    // dialog is sure to be seen.
    checker->writeGap = seconds(3);
    RouterAutoUpgradeGate* g = gate();
    start();
    ASSERT_EQ(coverShows(g), QStringLiteral("checking"));
    EXPECT_TRUE(g->property("backBlocked").toBool());
    const auto* name = g->cover()->findChild<QLabel*>(QStringLiteral("desktopRouterCheckingName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Front r1"));
    EXPECT_EQ(g->cover()->geometry(), g->rect()) << "the cover spans the window";

    QStringList seen;
    ASSERT_TRUE(runToEnd(g, [&] {
        const QString now = coverShows(g);
        // Notes changes only, so the list gives the order of the covers however many steps each
        // one lasted.
        if (seen.isEmpty() || seen.last() != now) seen << now;
        if (now == QStringLiteral("dialog")) {
            const auto* step = g->cover()->findChild<QLabel*>(QStringLiteral("desktopRouterUpdateStep"));
            EXPECT_FALSE(step->text().isEmpty());
        }
    }));
    seen << coverShows(g);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("checking"), QStringLiteral("dialog"), QStringLiteral("none")}));
    EXPECT_EQ(g->lastOutcome(), AutoUpgradeOutcome::updated);
    EXPECT_FALSE(g->property("backBlocked").toBool());
    EXPECT_EQ(noteText(g), QString());
    EXPECT_TRUE(g->findChild<QWidget*>(QStringLiteral("dashboardContent"))->isVisible());
}

// One note per outcome that leaves one; the staff note takes the uplink-overlap
// note after a blank; closing hides it until the next start.
TEST_F(GateTest, NotesOfTheOutcomesAndTheOverlapNote) {
    const auto& en = AppLocalizations::lookup(QStringLiteral("en"));
    // The notes are compared word for word, so the language is fixed first.
    LocaleController::instance().setLocale(QStringLiteral("en"));
    // One outcome: arrange sets up the fresh checker, session and standing for it, and note is the
    // exact text the gate must show afterwards.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString note;
    };
    // Passing false gives the wording for someone who has to tell the shop owner; the check before
    // the loop confirms that ending.
    const QString overlap = uplinkOverlapNote(
        en, {UplinkOverlap{QStringLiteral("ether1"), QStringLiteral("10.5.50.7/24"), QmNetwork{}}}, false);
    const Case cases[] = {
        {"failed",
         [this] {
             // The step is due in both runs and its write is refused, so the update cannot finish.
             checker->play({test::ScriptedRun{{S::firewall}}, test::ScriptedRun{{S::firewall}}});
             checker->refuse = {{S::firewall, QStringLiteral("no")}};
         },
         QStringLiteral("Router update didn't finish — open Diagnose")},
        {"timed out",
         [this] {
             checker->play({test::ScriptedRun{{S::script}, true, false, std::nullopt, 30, seconds(1), 2}});
         },
         QStringLiteral("Couldn't check the router: open Diagnose")},
        {"held",
         [this] {
             checker->play({test::ScriptedRun{{S::script}}});
             // The hold is set through routerVm, so it has to come after the loop has made the new
             // session.
             test::run(routerVm->setUpgradeHold(
                 UpgradeHold::now(QStringLiteral("2.4.0+51"), QStringLiteral("undo"), clock.now())));
         },
         QStringLiteral("Held at the previous setup: Upgrade when ready.")},
        {"staff with an overlap",
         [this] {
             checker->play({test::ScriptedRun{{S::script}}});
             checker->overlaps = {UplinkOverlap{QStringLiteral("ether1"), QStringLiteral("10.5.50.7/24"), QmNetwork{}}};
             // Takes away the right the loop has just given: a step is due, but this member may
             // not run it.
             standing.current = {};
         },
         QStringLiteral("This router needs an update — ask the shop owner ") + overlap},
    };
    ASSERT_TRUE(overlap.endsWith(QStringLiteral(": tell the shop owner.")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the case before left: the session's marks, the stored entry check of r1, the
        // standing and the gates. Otherwise a later case could be passed over as already checked.
        UpToDateSession::reset();
        test::run(SharedPrefsService::clearEntryChecked(QStringLiteral("r1")));
        standing.current = {ShopPermission::routerAdmin};
        // Before makeCheckedSession(), because the old gates were built on the session that is
        // about to be replaced.
        dropGates();
        makeCheckedSession();
        // Needs the new checker, and has to be done before the start so that the run finds
        // everything in place.
        c.arrange();
        RouterAutoUpgradeGate* g = gate();
        start(true);
        ASSERT_TRUE(runToEnd(g));
        EXPECT_EQ(noteText(g), c.note);
        EXPECT_EQ(coverShows(g), QStringLiteral("none")) << "no cover left over";
    }

    // Closing the note hides it.
    RouterAutoUpgradeGate* g = gates.back().get();
    auto* closer = g->findChild<QToolButton*>(QStringLiteral("desktopRouterUpdateNoteClose"));
    ASSERT_NE(closer, nullptr);
    EXPECT_FALSE(closer->toolTip().isEmpty());
    closer->click();
    test::drainEvents();
    EXPECT_EQ(noteText(g), QString());
    // The widget being hidden is not enough: the gate itself must have let go of the text too.
    EXPECT_FALSE(g->noteText().has_value());
}

// Another router selected while the entry run writes: the run's router had an
// uplink overlap, and its note is not shown over the router selected now.
TEST_F(GateTest, NoOverlapNoteOfTheRouterLeftMidRun) {
    standing.current = {ShopPermission::routerAdmin};
    checker->play({test::ScriptedRun{{S::script}}, test::ScriptedRun{{}}});
    checker->overlaps = {UplinkOverlap{QStringLiteral("ether1"), QStringLiteral("10.5.50.7/24"), QmNetwork{}}};
    // Keeps the run writing for three seconds, so the callback, called every 100 ms, has time to
    // catch it and switch.
    checker->writeGap = seconds(3);
    RouterAutoUpgradeGate* g = gate();
    start();
    bool switched = false;
    ASSERT_TRUE(runToEnd(g, [&] {
        // The callback goes on being called until the run ends, so the flag keeps the switch to a
        // single time.
        if (switched || !checker->writing) return;
        switched = true;
        ASSERT_TRUE(select(QStringLiteral("r2")));
    }));
    ASSERT_TRUE(switched) << "the run never wrote";
    // The router the run began for is no longer selected, so it ends as noRouter and its overlap
    // stays unsaid.
    EXPECT_EQ(g->lastOutcome(), AutoUpgradeOutcome::noRouter);
    EXPECT_EQ(noteText(g), QString());
    EXPECT_FALSE(g->noteText().has_value());
}

// A failed start never checks; the same start seen by two gates checks once;
// the next start is handled again.
TEST_F(GateTest, OneRunPerSuccessfulDashboardStart) {
    checker->play({test::ScriptedRun{{S::script}, false}});
    // The connection check now fails, so the start ends with an error and the checker must not be
    // asked at all.
    port.online = false;
    RouterAutoUpgradeGate* first = gate();
    start();
    ASSERT_TRUE(home->startError().has_value());
    test::drainEvents();
    EXPECT_EQ(checker->runsStarted, 0);
    EXPECT_FALSE(first->lastOutcome().has_value());

    port.online = true;
    start(true);
    ASSERT_TRUE(runToEnd(first));
    EXPECT_EQ(checker->runsStarted, 1);
    EXPECT_EQ(first->lastOutcome(), AutoUpgradeOutcome::checkFailed);

    // A rebuilt dashboard sees the same start.
    dropGates();
    RouterAutoUpgradeGate* rebuilt = gate();
    // Five seconds of fake time in which a wrongly begun second run would show up in the count.
    clock.advance(seconds(5));
    test::drainEvents();
    EXPECT_EQ(checker->runsStarted, 1);
    EXPECT_FALSE(rebuilt->lastOutcome().has_value());

    // A new start, not one already handled, so the rebuilt gate runs and the count goes from 1 to
    // 2.
    start(true);
    ASSERT_TRUE(runToEnd(rebuilt));
    EXPECT_EQ(checker->runsStarted, 2);
}

// A run that ends before the window is shown leaves no cover behind; without a
// checker the gate does nothing at all.
TEST_F(GateTest, NoCoverAfterARunEndedUnseenNorWithoutAChecker) {
    // No step is due, so the run only checks and ends as current.
    checker->play({test::ScriptedRun{{}, true, false, std::nullopt, 3, seconds(1)}});
    RouterAutoUpgradeGate* hidden = gate(false);
    start();
    ASSERT_TRUE(runToEnd(hidden));
    EXPECT_EQ(hidden->lastOutcome(), AutoUpgradeOutcome::current);
    // Shown only now, with the run already over: the gate must not bring up a cover for it
    // afterwards.
    hidden->show();
    test::drainEvents();
    EXPECT_EQ(coverShows(hidden), QStringLiteral("none"));

    dropGates();
    // Clears what the first half left for r1; otherwise the quiet second half could come from that
    // result and not from the missing checker.
    UpToDateSession::reset();
    test::run(SharedPrefsService::clearEntryChecked(QStringLiteral("r1")));
    // An empty factory leaves the session without a checker to hand out.
    routerVm->setCheckerFactory({});
    RouterAutoUpgradeGate* inert = gate();
    start(true);
    EXPECT_EQ(coverShows(inert), QStringLiteral("none"));
    // The end of the run is still signalled although nothing was checked, so whoever waits for it
    // is not left waiting.
    ASSERT_TRUE(runToEnd(inert));
    EXPECT_EQ(noteText(inert), QString());
    EXPECT_FALSE(inert->noteText().has_value());
}

} // namespace
} // namespace qm::clocktest
