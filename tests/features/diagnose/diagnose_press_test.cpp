// Upgrade & Repair on the simulated router under fake time: a sentence the
// router holds ends the press at the step's 90 s, a refused step lets the later
// ones go, and a router switch during the press ends in a fresh check.
#include "core/scripts/auto_delete_script.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/membership/membership_scopes.h"
#include "tests/support/router_faces.h"
#include "tests/features/diagnose/diagnose_sim_fixture.h"

namespace qm::diagnosetest {
namespace {

using namespace std::chrono_literals;
using S = UpToDateStep;

const QString kStoppedAnswering = QStringLiteral(
    "The router stopped answering during Upgrade & Repair; nothing after that step was sent. Try again when it "
    "answers.");

class DiagnosePress : public DiagnoseSim {
protected:
    void SetUp() override {
        DiagnoseSim::SetUp();
        admin.shop.current = {ShopPermission::routerAdmin};
    }
    std::shared_ptr<DiagnoseViewModel> checkedModel() {
        auto model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*routerVm), admin, UpgradeWriting());
        awaitVoid(model->runDiagnostics(false));
        return model;
    }
    bool sentAny(qsizetype from, const QString& command) const {
        const QStringList sent = sentSince(from);
        return std::any_of(sent.begin(), sent.end(), [&](const QString& s) { return s.startsWith(command); });
    }
    MembershipScopes admin;
};

TEST_F(DiagnosePress, AHeldSentenceEndsThePressAtTheStepsNinetySecondsAndNothingAfterIsSent) {
    disableCoreScheduler();
    dropCookieLogin();
    auto model = checkedModel();
    ASSERT_EQ(model->due(), (QList<S>{S::coreScheduler, S::loginMethods})) << describe(*model);
    sim::SimFault stall;
    stall.kind = sim::SimFault::Kind::Stall;
    stall.command = QStringLiteral("/system/scheduler/set");
    sim->server->addFault(stall);
    const qsizetype before = sentCount();
    const int sets = sim->server->countReceived(QStringLiteral("/system/scheduler/set"));
    auto press = test::capture(model->upgradeAndRepair());
    ASSERT_TRUE(
        test::spinUntil([&] { return sim->server->countReceived(QStringLiteral("/system/scheduler/set")) > sets; }));
    EXPECT_TRUE(model->pressing());
    EXPECT_EQ(model->step(), std::optional<DiagnoseStep>(DiagnoseStep::fixing));
    clock.advance(89s);
    EXPECT_FALSE(test::spinUntil([&] { return press->done; }, 300ms)) << "still inside the step's 90 s";
    clock.advance(1s);
    ASSERT_TRUE(test::spinUntil([&] { return press->done; }));
    ASSERT_TRUE(model->upgradeResult());
    EXPECT_TRUE(model->upgradeResult()->timedOut);
    EXPECT_EQ(model->upgradeResult()->stoppedAt, std::optional<S>(S::coreScheduler));
    EXPECT_EQ(model->errorText(), std::optional<QString>(kStoppedAnswering));
    EXPECT_FALSE(sentAny(before, QStringLiteral("/ip/hotspot/profile/set")));
    EXPECT_FALSE(model->running());
    EXPECT_FALSE(model->pressing());
}

TEST_F(DiagnosePress, ARefusedMiddleStepLetsTheLaterStepsGo) {
    disableCoreScheduler();
    dropCookieLogin();
    auto model = checkedModel();
    ASSERT_EQ(model->due(), (QList<S>{S::coreScheduler, S::loginMethods})) << describe(*model);
    sim::SimFault trap;
    trap.kind = sim::SimFault::Kind::Trap;
    trap.command = QStringLiteral("/system/scheduler/set");
    trap.times = -1;
    trap.message = QStringLiteral("not enough permissions (9)");
    sim->server->addFault(trap);
    const qsizetype before = sentCount();
    awaitVoid(model->upgradeAndRepair());
    ASSERT_TRUE(model->upgradeResult());
    EXPECT_EQ(model->upgradeResult()->refused, QList<S>{S::coreScheduler});
    EXPECT_TRUE(sentAny(before, QStringLiteral("/ip/hotspot/profile/set")));
    ASSERT_TRUE(model->errorText());
    EXPECT_TRUE(model->errorText()->startsWith(QStringLiteral("Upgrade & Repair could not finish: coreScheduler - ")))
        << model->errorText()->toStdString();
    EXPECT_TRUE(model->errorText()->contains(QStringLiteral("not enough permissions")));
    // The re-check after the press sees only the refused step still due.
    EXPECT_EQ(model->due(), QList<S>{S::coreScheduler}) << describe(*model);
}

TEST_F(DiagnosePress, ARouterSwitchDuringThePressGivesAFreshCheckAndNoResult) {
    disableCoreScheduler();
    dropCookieLogin();
    auto model = checkedModel();
    ASSERT_EQ(model->due(), (QList<S>{S::coreScheduler, S::loginMethods})) << describe(*model);
    sim::SimFault slow;
    slow.kind = sim::SimFault::Kind::Delay;
    slow.command = QStringLiteral("/system/scheduler/set");
    slow.delay = 10s;
    sim->server->addFault(slow);
    const qsizetype before = sentCount();
    const int sets = sim->server->countReceived(QStringLiteral("/system/scheduler/set"));
    auto press = test::capture(model->upgradeAndRepair());
    ASSERT_TRUE(
        test::spinUntil([&] { return sim->server->countReceived(QStringLiteral("/system/scheduler/set")) > sets; }));
    ASSERT_TRUE(select(QStringLiteral("r2")));
    const qsizetype switched = sentCount();
    clock.advance(10s);
    ASSERT_TRUE(test::spinUntil([&] { return press->done; }));
    EXPECT_FALSE(model->upgradeResult()) << "the press's result belongs to the router it left";
    EXPECT_FALSE(model->running());
    EXPECT_FALSE(sentAny(before, QStringLiteral("/ip/hotspot/profile/set"))) << "nothing after the switch is written";
    EXPECT_TRUE(sentAny(switched, QStringLiteral("/system/script/print"))) << "the router now selected is checked";
    EXPECT_NE(model->errorText(), std::optional<QString>(kStoppedAnswering));
}

TEST_F(DiagnosePress, AOneRowRepairLeavesTheHoldAndTheOtherDueSteps) {
    awaitVoid(routerVm->setUpgradeHold(
        UpgradeHold{QStringLiteral("2026-12-01T10:00:00"), QStringLiteral("a@b.c"), QStringLiteral("1.0.0")}));
    disableCoreScheduler();
    dropCookieLogin();
    auto model = checkedModel();
    ASSERT_EQ(model->due(), (QList<S>{S::coreScheduler, S::loginMethods})) << describe(*model);
    EXPECT_TRUE(model->showHeldLine());
    const qsizetype before = sentCount();
    awaitVoid(model->upgradeAndRepair(QSet<S>{S::loginMethods}));
    EXPECT_TRUE(routerVm->selectedRouter()->upgradeHold) << "a one-row repair leaves the hold";
    EXPECT_FALSE(sentAny(before, QStringLiteral("/system/scheduler/set")));
    EXPECT_TRUE(sentAny(before, QStringLiteral("/ip/hotspot/profile/set")));
    EXPECT_EQ(model->due(), QList<S>{S::coreScheduler}) << describe(*model);

    awaitVoid(model->upgradeAndRepair());
    EXPECT_FALSE(routerVm->selectedRouter()->upgradeHold) << "the full press clears it";
    EXPECT_TRUE(model->due().isEmpty()) << describe(*model);
}

} // namespace
} // namespace qm::diagnosetest

namespace qm::diagnosetest {
namespace {

// Without a record store the press says, before its first write, that it keeps no way back.
TEST_F(DiagnosePress, WithoutARecordStoreThePressSaysBeforeWritingThatNoUndoIsKept) {
    disableCoreScheduler();
    auto model = checkedModel();
    ASSERT_EQ(model->due(), QList<S>{S::coreScheduler}) << describe(*model);
    const int sets = sim->server->countReceived(QStringLiteral("/system/scheduler/set"));
    std::optional<int> setsWhenSaid;
    QObject::connect(model->engine().get(), &DiagnoseEngine::changed, model.get(), [&] {
        if (model->engine()->undoNotKept() && !setsWhenSaid)
            setsWhenSaid = sim->server->countReceived(QStringLiteral("/system/scheduler/set"));
    });
    awaitVoid(model->upgradeAndRepair());
    ASSERT_TRUE(setsWhenSaid) << "no word that the run keeps no undo record";
    EXPECT_EQ(*setsWhenSaid, sets) << "said before the first write";
    EXPECT_GT(sim->server->countReceived(QStringLiteral("/system/scheduler/set")), sets) << "the press still writes";
    EXPECT_EQ(model->engine()->undoNotKept(), std::optional<QString>(DiagnoseEngine::undoNotKeptText(
                                                  QStringLiteral("no record store on this computer"))));
    EXPECT_TRUE(model->undoNotSaved()) << "the screens say it cannot be undone";
}

} // namespace
} // namespace qm::diagnosetest

namespace qm::diagnosetest {
namespace {

// An older auto-delete script that already keeps vouchers moves to the new one
// keeping the same time: the press still tells the shop about auto-delete.
TEST_F(DiagnosePress, AKeepToKeepAutoDeleteMigrationShowsItsNotice) {
    const QString source = autoDeleteScriptSource(AutoDeleteMode::keep, AutoDeleteInterval::kDefault);
    setRow("/system/script", QString::fromLatin1(kAutoDeleteScriptName),
           {{QStringLiteral("comment"), QStringLiteral("ad-v4")}, {QStringLiteral("source"), source}});
    auto model = checkedModel();
    ASSERT_TRUE(model->autoDeleteMigration()) << describe(*model);
    EXPECT_EQ(model->autoDeleteMigration()->mode, AutoDeleteMode::keep);
    EXPECT_TRUE(model->due().contains(S::autoDelete)) << describe(*model);
    EXPECT_TRUE(model->autoDeleteChanges()) << "the migration's notice is shown before the press";
}

} // namespace
} // namespace qm::diagnosetest

namespace qm::diagnosetest {
namespace {

TEST_F(DiagnosePress, APressWhileAnotherModelWritesSaysSoAndSendsNothing) {
    disableCoreScheduler();
    UpgradeWriting writing;
    auto model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*routerVm), admin, writing);
    awaitVoid(model->runDiagnostics(false));
    ASSERT_EQ(model->due(), QList<S>{S::coreScheduler}) << describe(*model);
    writing.begin();
    const qsizetype before = sentCount();
    awaitVoid(model->upgradeAndRepair());
    writing.end();
    EXPECT_EQ(model->errorText(), std::optional<QString>(DiagnoseEngine::busyRefusal()));
    EXPECT_EQ(model->upgradeError(), std::optional<QString>(DiagnoseEngine::busyRefusal()));
    EXPECT_TRUE(writesIn(sentSince(before)).isEmpty());
    EXPECT_TRUE(coreSchedulerDisabled());
    EXPECT_FALSE(model->pressing());
}

// A press refused while another model writes keeps no result of the press before: the screen's line is not that one's.
TEST_F(DiagnosePress, APressRefusedWhileAnotherModelWritesDropsTheLastPresssResult) {
    disableCoreScheduler();
    UpgradeWriting writing;
    auto model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*routerVm), admin, writing);
    awaitVoid(model->runDiagnostics(false));
    ASSERT_EQ(model->due(), QList<S>{S::coreScheduler}) << describe(*model);
    const std::optional<QString> first = await(model->pressAsked({}, false));
    ASSERT_TRUE(model->upgradeResult());
    ASSERT_TRUE(first);
    ASSERT_NE(*first, DiagnoseEngine::busyRefusal());

    writing.begin();
    const qsizetype before = sentCount();
    const std::optional<QString> second = await(model->pressAsked({}, false));
    writing.end();
    EXPECT_TRUE(writesIn(sentSince(before)).isEmpty());
    EXPECT_FALSE(model->upgradeResult()) << "the earlier press's result is not this press's";
    EXPECT_EQ(model->errorText(), std::optional<QString>(DiagnoseEngine::busyRefusal()));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first) << "the line of the press before";
    EXPECT_FALSE(second->startsWith(QLatin1String("Done"))) << second->toStdString();
}

} // namespace
} // namespace qm::diagnosetest

namespace qm::diagnosetest {
namespace {

// Plans rewritten one by one tell each one done, out of all the stale ones.
TEST_F(DiagnosePress, StalePlansTellTheirProgressWhileRewritten) {
    for (const char* name : {"Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", "Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1"})
        sim->router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                            {{QStringLiteral("name"), QString::fromLatin1(name)},
                             {QStringLiteral("on-login"), QStringLiteral("# qm-onlogin-v9\n:log info old")}});
    auto model = checkedModel();
    ASSERT_TRUE(model->due().contains(S::plans)) << describe(*model);
    QList<UpToDateProgress> told;
    DiagnoseChecker::StepProgress progress = [&](UpToDateProgress p) { told << p; };
    const std::optional<QList<S>> steps = QList<S>{S::plans};
    const QList<S> written = await(model->applyDue(std::move(progress), {}, steps));
    EXPECT_EQ(written, QList<S>{S::plans});
    EXPECT_EQ(told,
              (QList<UpToDateProgress>{{S::plans, std::nullopt, std::nullopt}, {S::plans, 1, 2}, {S::plans, 2, 2}}));
}

} // namespace
} // namespace qm::diagnosetest
