// The entry gate over the real router check on the simulated router: a router
// behind this build is brought up to date under the covers, an up-to-date one
// is left alone, and a check that cannot read the router writes nothing.
#include "core/scripts/router_artefacts.h"
#include "tests/support/router_faces.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "features/dashboard/view_desktop/router_auto_upgrade_gate.h"
#include "features/home/viewmodel/home_view_model.h"
#include "features/router/service/bring_router_up_to_date.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "tests/features/dashboard/upgrade_fixture.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_routes.h"
#include "tests/support/cloud/test_cloud.h"

#include <QLabel>

namespace qm::clocktest {
namespace {

using S = UpToDateStep;
using std::chrono::milliseconds;

// The home view model's side of the router: online, with a channel and r1 selected, so a dashboard
// start succeeds. The gate does not check through this port; it reaches the simulated router
// through the fixture's session.
class LiveShopRouter : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override { co_return true; }
    QCoro::Task<> clearSelectedRouter() override { co_return; }
    bool hasChannel() const override { return true; }
    QString selectedRouterId() const override { return QStringLiteral("r1"); }
    std::optional<QString> selectedRouterShopName() const override { return std::nullopt; }
};

// Fixed answers in place of firewall work, so the dashboard start itself changes nothing on the
// simulated router through this object and does not disturb the write counts the tests compare.
class LiveFirewall : public VpnFirewall {
public:
    QCoro::Task<VpnAudit> audit() override { co_return VpnAudit{std::nullopt, true, 3, 3, 0, 0}; }
    QCoro::Task<RetiredSweep> sweepRetired() override { co_return RetiredSweep{}; }
};

// Puts the real DiagnoseViewModel check behind the gate, over the fixture's simulated router and
// fake clock. A test prepares the router, calls enterDashboard() for one full run, then compares
// the covers, the outcome and the router's own tables.
class LiveGateTest : public UpgradeFixture {
protected:
    void SetUp() override {
        UpgradeFixture::SetUp();
        // Applied before makeSession(), so the session meets the router in this state from its
        // first read.
        sim::applyFactoryPreset(sim->router);
        // Its internet line, which the uplink list QM_WAN is filled from.
        sim::addSimRoute(sim->router, {.gateway = QStringLiteral("192.0.2.1"), .interface = QStringLiteral("ether1")});
        // Handled starts are remembered outside the gate object, so one left by an earlier test
        // could make this test's gate pass over its start.
        RouterAutoUpgradeGate::resetHandledStarts();
        // An aliasing shared_ptr with an empty owner: it points at the fixture's cloud and deletes
        // nothing. TearDown() has to reset the instance before the fixture's cloud goes away.
        cloud::Cloud::setInstance(std::shared_ptr<cloud::Cloud>(std::shared_ptr<void>(), &cloud));
        cloud.memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("S")}});
        test::run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        home = std::make_unique<HomeViewModel>(port, clock, SharedPrefsService::shared(), testCloud);
        home->firewallFactory = [] { return std::make_unique<LiveFirewall>(); };
        makeSession();
        RouterViewModel* vm = routerVm.get();
        // Each check gets an engine of its own. It is also kept in models, so that it lives until
        // TearDown() even if the run lets go of it earlier.
        routerVm->setCheckerFactory([this, vm](const std::optional<RouterModel>& forRouter, bool lean) {
            auto model = DiagnoseViewModel::engineOn(qm::test::diagnoseFacesOf(*vm), forRouter, lean);
            models.push_back(model);
            return std::static_pointer_cast<DiagnoseChecker>(model);
        });
        // The session gets its executor through the event loop, so the tests wait for it here and
        // do not begin without one.
        ASSERT_TRUE(test::spinUntil([&] { return routerVm->hasExecutor(); }));
    }
    // The gate goes first because it was given raw pointers to home and parts of the session.
    // Events still queued run while the cloud is installed, and the base fixture is taken down
    // last.
    void TearDown() override {
        gate.reset();
        home.reset();
        models.clear();
        test::drainEvents();
        cloud::Cloud::resetInstance();
        UpgradeFixture::TearDown();
    }

    // One dashboard start under a shown gate, run to its end on fake time.
    QStringList enterDashboard() {
        auto child = new QLabel(QStringLiteral("dashboard"));
        RouterAutoUpgradeGateParts parts = RouterAutoUpgradeGateParts::desktop();
        parts.mayChange = [] { return true; }; // a member who may update the router
        gate = std::make_unique<RouterAutoUpgradeGate>(home.get(), test::autoUpgradeOf(*routerVm), child,
                                                       std::move(parts));
        int ended = 0;
        // Counting the signal lets the loop below stop at the end of the run, and lets the check
        // after it catch a second run.
        QObject::connect(gate.get(), &RouterAutoUpgradeGate::runEnded, gate.get(), [&ended] { ++ended; });
        gate->resize(1000, 700);
        gate->show();
        test::drainEvents();
        test::run(home->init(false));
        QStringList covers;
        // Each turn runs the pending events, notes the cover if it changed and moves the clock by
        // 100 ms. 3000 turns make 300 seconds of fake time, after which a run that has not ended
        // fails the test.
        for (int i = 0; i < 3000 && ended == 0; ++i) {
            test::drainEvents();
            const QString now = coverShows();
            if (covers.isEmpty() || covers.last() != now) covers << now;
            if (ended == 0) clock.advance(milliseconds(100));
        }
        test::drainEvents();
        EXPECT_EQ(ended, 1) << "the entry run did not end";
        covers << coverShows();
        // Keeps the first of each word. Checking, dialog, none stays as it is, but none, checking,
        // none becomes none, checking; so last() is none only if the gate was covered from the
        // first look on.
        covers.removeDuplicates();
        return covers;
    }
    // Tells the covers apart by what is inside them: one holding the update dialog is "dialog",
    // and any other cover counts as "checking".
    QString coverShows() const {
        QWidget* c = gate->cover();
        if (!c) return QStringLiteral("none");
        if (c->findChild<QWidget*>(QStringLiteral("desktopRouterUpdateDialog"))) return QStringLiteral("dialog");
        return QStringLiteral("checking");
    }
    // Empty both when there is no note and when it is hidden. The text is read from the fullText
    // property, not from the label's text().
    QString noteText() const {
        auto* note = gate->findChild<QWidget*>(QStringLiteral("desktopRouterUpdateNote"));
        if (!note || !note->isVisible()) return {};
        return note->findChild<QLabel*>(QStringLiteral("desktopRouterUpdateNoteText"))->property("fullText").toString();
    }
    // Looks straight into the simulated router's tables, not through the session, so it adds no
    // request to those the tests count.
    std::optional<sim::SimItem> item(const char* menu, const char* name) const {
        return sim->router.findItem(QString::fromLatin1(menu), QStringLiteral("name"), QString::fromLatin1(name));
    }
    // A fresh check of the router as it is now.
    std::shared_ptr<DiagnoseViewModel> checkNow() {
        // A separate engine, so the answer does not lean on what the entry run found.
        auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, true);
        awaitVoid(model->runDiagnostics(false));
        return model;
    }

    LiveShopRouter port;
    std::unique_ptr<HomeViewModel> home;
    std::unique_ptr<RouterAutoUpgradeGate> gate;
    std::vector<std::shared_ptr<DiagnoseEngine>> models;
};

// A reset router two hours behind: the gate checks, shows the update dialog
// while it writes, and leaves the router current with its clock on time.
TEST_F(LiveGateTest, ARouterBehindIsBroughtUpToDateUnderTheCovers) {
    // The lag makes the clock step due. The last clock check then allows a difference of two
    // seconds.
    simClock->setRouterTime(shopNow().addSecs(-7200));
    {
        const auto before = checkNow();
        // Asserted first, because the list of due steps says little about a router the check could
        // not read.
        ASSERT_TRUE(before->checkTrustworthy()) << before->errorText().value_or(QString()).toStdString();
        EXPECT_EQ(before->due(), (QList<S>{S::script, S::coreScheduler, S::autoDelete, S::watchCounters,
                                           S::usageCounters, S::lockout, S::loginMethods, S::clock}));
        EXPECT_TRUE(before->clockNeedsFix());
    }
    // Taken after checkNow(), so the difference belongs to the entry run alone.
    const int writesBefore = writes();
    const QStringList covers = enterDashboard();
    EXPECT_EQ(covers.first(), QStringLiteral("checking"));
    EXPECT_TRUE(covers.contains(QStringLiteral("dialog"))) << covers.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(covers.last(), QStringLiteral("none"));
    EXPECT_EQ(gate->lastOutcome(), AutoUpgradeOutcome::updated);
    EXPECT_EQ(noteText(), QString());
    EXPECT_GT(writes(), writesBefore);

    const auto script = item("/system/script", kMainScriptName);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->value(QStringLiteral("comment")), QLatin1String(kMainScriptVersion));
    const auto scheduler = item("/system/scheduler", kMainScriptName);
    ASSERT_TRUE(scheduler);
    EXPECT_EQ(scheduler->value(QStringLiteral("on-event")), QStringLiteral("/system script run Quillmeade"));
    EXPECT_TRUE(item("/system/script", kAutoDeleteScriptName));
    EXPECT_TRUE(item("/system/scheduler", kAutoDeleteScriptName));
    EXPECT_EQ(item("/ip/hotspot/profile", "default")->value(QStringLiteral("login-by")),
              QStringLiteral("cookie,https,http-pap,http-chap,mac-cookie"));
    EXPECT_LE(std::abs(routerNow().secsTo(shopNow())), 2) << "the clock was fixed";
    EXPECT_TRUE(UpToDateSession::isCurrent(QStringLiteral("r1")));

    // The same check that found eight steps due must now find none, which shows that the writes
    // meet the check's own rules.
    const auto after = checkNow();
    EXPECT_TRUE(after->checkTrustworthy());
    EXPECT_EQ(after->due(), QList<S>{});
    // The simulated router has its internet line but no hotspot: the hotspot's usage counters wait on one.
    EXPECT_EQ(after->needsYou(),
              (QList<DiagnoseNeed>{{DiagnoseRow::usageCounters, DiagnoseNeedKind::usageRulesWaiting}}));
}

// An up-to-date router: checked once, nothing written, no dialog, no note.
TEST_F(LiveGateTest, AnUpToDateRouterIsCheckedAndLeftAlone) {
    // Brought up to date without the gate, so the gate later meets a router with nothing left to
    // do.
    const UpToDateResult first = await(bringRouterUpToDate(*routerVm, QStringLiteral("enrolment")));
    ASSERT_EQ(first.outcome, UpToDateOutcome::updated) << first.summary().toStdString();
    // The first run may leave r1 marked as current; the mark is dropped so that the entry run has
    // to read the router.
    UpToDateSession::reset();
    appVersion = QStringLiteral("2.5.0+60"); // a new build checks again
    clock.advance(std::chrono::seconds(6));  // past the channel's busy window after writes
    const int writesBefore = writes();
    // Reads must rise while writes stay level; this tells a check that found nothing from a check
    // that was skipped.
    const int readsBefore = sim->server->received().size();

    const QStringList covers = enterDashboard();
    EXPECT_FALSE(covers.contains(QStringLiteral("dialog")));
    EXPECT_EQ(covers.last(), QStringLiteral("none"));
    EXPECT_EQ(gate->lastOutcome(), AutoUpgradeOutcome::current);
    EXPECT_EQ(writes(), writesBefore);
    EXPECT_GT(sim->server->received().size(), readsBefore) << "the router was read";
    EXPECT_EQ(noteText(), QString());
    EXPECT_TRUE(UpToDateSession::isCurrent(QStringLiteral("r1")));
}

// A router whose script table cannot be read: the check fails, nothing is
// written, no cover is left and the router is not marked current.
TEST_F(LiveGateTest, ACheckThatCannotReadTheRouterWritesNothing) {
    // Replaced after SetUp(), when the session is already connected, so only printing the script
    // table fails and the other menus still answer.
    sim->router.setHandler(QStringLiteral("/system/script/print"),
                           [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                               throw sim::SimTrap(QStringLiteral("not enough permissions (9)"));
                           });
    const int writesBefore = writes();
    const QStringList covers = enterDashboard();
    EXPECT_FALSE(covers.contains(QStringLiteral("dialog")));
    EXPECT_EQ(covers.last(), QStringLiteral("none"));
    EXPECT_EQ(gate->lastOutcome(), AutoUpgradeOutcome::checkFailed);
    EXPECT_EQ(writes(), writesBefore);
    EXPECT_FALSE(UpToDateSession::isCurrent(QStringLiteral("r1")));

    // The handler is still in place, so this direct check meets the same failure and can show its
    // details.
    const auto model = checkNow();
    EXPECT_TRUE(model->scriptsReadFailed());
    EXPECT_FALSE(model->checkTrustworthy());
    EXPECT_TRUE(model->errorText().value_or(QString()).contains(QStringLiteral("not enough permissions")));
    // Other steps may still be due; only the three that depend on the script table are ruled out.
    for (S step : model->due())
        EXPECT_FALSE(step == S::script || step == S::coreScheduler || step == S::autoDelete)
            << "script steps are not due when the scripts could not be read";
}

} // namespace
} // namespace qm::clocktest
