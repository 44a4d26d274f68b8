// The whole check on the simulated router: a router this build set up checks
// green, each table the audits share is read once, and a check without a
// channel gives every area its own failure.
#include "features/router/api/bring_router_up_to_date.h"
#include "tests/support/router_faces.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "tests/features/dashboard/upgrade_fixture.h"
#include "tests/features/diagnose/diagnose_sim_fixture.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_scheduler.h"
#include "tools/routersim/sim_system.h"

#include <QHash>

namespace qm::checksimtest {
namespace {

using clocktest::UpgradeFixture;

class DiagnoseCheckSim : public diagnosetest::DiagnoseSim {
protected:
    // The sentences the router received from `from` on, as joined words.
    QStringList sentSince(qsizetype from) const {
        QStringList out;
        const auto& all = sim->server->received();
        for (qsizetype i = from; i < all.size(); ++i) out << all.at(i).words.join(QLatin1Char(' '));
        return out;
    }

    static std::string describe(const DiagnoseViewModel& m) {
        QStringList due;
        for (UpToDateStep s : m.due()) due << upToDateStepValueName(s);
        QStringList needs;
        for (const DiagnoseNeed& n : m.needsYou()) needs << n.toString();
        return ("due: " + due.join(", ") + " / needs: " + needs.join(", ")).toStdString();
    }
};

TEST_F(DiagnoseCheckSim, ASetUpRouterChecksGreenReadingEachSharedTableOnce) {
    for (const bool lean : {false, true}) {
        auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, lean);
        const qsizetype before = sim->server->received().size();
        QList<std::pair<int, int>> progress;
        model->installReadProgress([&progress](int done, int total) { progress << std::make_pair(done, total); });
        awaitVoid(model->runDiagnostics(false));
        EXPECT_TRUE(model->checkTrustworthy()) << model->errorText().value_or(QString()).toStdString();
        EXPECT_TRUE(model->due().isEmpty()) << lean << " " << describe(*model);
        // The simulated router has its internet line but no hotspot: the hotspot's usage counters wait on one.
        EXPECT_EQ(model->needsYou(),
                  (QList<DiagnoseNeed>{{DiagnoseRow::usageCounters, DiagnoseNeedKind::usageRulesWaiting}}))
            << lean << " " << describe(*model);
        EXPECT_FALSE(model->running());
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_GE(progress.last().second, lean ? DiagnoseViewModel::kLeanReads : DiagnoseViewModel::kFullReads);

        const QStringList sent = sentSince(before);
        QHash<QString, int> prints;
        for (const QString& s : sent)
            if (s.endsWith(QLatin1String("/print")) || s.contains(QLatin1String("/print "))) ++prints[s];
        for (const char* table : {"/system/script/print", "/system/scheduler/print", "/ip/hotspot/profile/print",
                                  "/ip/address/print", "/ip/firewall/filter/print", "/ip/firewall/mangle/print"})
            EXPECT_LE(prints.value(QString::fromLatin1(table)), 1) << table << " lean " << lean;
        const bool readPools = std::any_of(sent.begin(), sent.end(),
                                           [](const QString& s) { return s.startsWith(QLatin1String("/ip/pool/")); });
        EXPECT_EQ(readPools, !lean);
        const bool readSessions = std::any_of(
            sent.begin(), sent.end(), [](const QString& s) { return s.startsWith(QLatin1String("/user/active/")); });
        EXPECT_EQ(readSessions, !lean);
        const bool readTunnel = std::any_of(sent.begin(), sent.end(), [](const QString& s) {
            return s.startsWith(QLatin1String("/interface/wireguard/"));
        });
        EXPECT_EQ(readTunnel, !lean);
        EXPECT_TRUE(model->findings().tunnelFindings.isEmpty())
            << model->findings().tunnelFindings.join(", ").toStdString();
        EXPECT_FALSE(model->findings().tunnelError.has_value());
        EXPECT_GE(model->readsStarted(), lean ? 15 : 20) << sent.join('\n').toStdString();
        EXPECT_LE(model->readsStarted(), lean ? 34 : 40) << sent.join('\n').toStdString();
        EXPECT_TRUE(model->findings().firewall.has_value());
        EXPECT_TRUE(model->findings().watchCounters.has_value());
        EXPECT_EQ(model->findings().hotspotPools.has_value(), !lean);
    }
}

TEST_F(DiagnoseCheckSim, ADisabledCoreSchedulerAndAnOldScriptAreFoundAndRepaired) {
    const auto scheduler =
        sim->router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), QStringLiteral("Quillmeade"));
    ASSERT_TRUE(scheduler);
    ASSERT_TRUE(sim->router.updateItem(
        QStringLiteral("/system/scheduler"), scheduler->value(QStringLiteral(".id")),
        {{QStringLiteral("disabled"), QStringLiteral("true")}, {QStringLiteral("interval"), QStringLiteral("15m")}}));
    const auto script =
        sim->router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("Quillmeade"));
    ASSERT_TRUE(script);
    ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/system/script"), script->value(QStringLiteral(".id")),
                                       {{QStringLiteral("comment"), QStringLiteral("v1.3.2")}}));
    auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, false);
    awaitVoid(model->runDiagnostics(false));
    ASSERT_TRUE(model->checkTrustworthy());
    EXPECT_EQ(model->due(), (QList<UpToDateStep>{UpToDateStep::script, UpToDateStep::coreScheduler}))
        << describe(*model);
    EXPECT_TRUE(model->corePair().findings().contains(QStringLiteral("interval 15m, expected 1m")));
    (void)await(model->applyDue({}, {}, std::nullopt));
    EXPECT_TRUE(model->failures().isEmpty());
    awaitVoid(model->runDiagnostics(true));
    EXPECT_TRUE(model->due().isEmpty()) << describe(*model);
}

TEST_F(DiagnoseCheckSim, WithoutRouterAdminThePressStillRepairsTheRouter) {
    const auto scheduler =
        sim->router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), QStringLiteral("Quillmeade"));
    ASSERT_TRUE(scheduler);
    ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/system/scheduler"), scheduler->value(QStringLiteral(".id")),
                                       {{QStringLiteral("disabled"), QStringLiteral("true")}}));
    auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, false);
    model->setMayAdmin([] { return false; });
    awaitVoid(model->runDiagnostics(false));
    ASSERT_EQ(model->due(), QList<UpToDateStep>{UpToDateStep::coreScheduler}) << describe(*model);
    awaitVoid(model->upgradeAndRepair());
    EXPECT_EQ(model->upgradeError(), std::nullopt);
    ASSERT_TRUE(model->upgradeResult().has_value());
    EXPECT_EQ(model->upgradeResult()->outcome, UpToDateOutcome::updated);
    EXPECT_TRUE(model->due().isEmpty()) << describe(*model);
    EXPECT_FALSE(model->anyWriting());
}

// Apply Now tells its outcome as soon as the rules are written, and checks the
// router again only while the screen that asked still shows.
TEST_F(DiagnoseCheckSim, ApplyNowTellsItsOutcomeFirstAndChecksAgainOnlyWhileTheScreenShows) {
    auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, false);
    awaitVoid(model->runDiagnostics(false));
    const DiagnoseAsker yes = [](DiagnoseAsk) -> QCoro::Task<bool> { co_return true; };
    const auto checks = [](const QStringList& sent) {
        return std::count(sent.begin(), sent.end(), QStringLiteral("/system/scheduler/print"));
    };
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "still shown" : "closed meanwhile");
        const qsizetype before = sim->server->received().size();
        std::optional<qsizetype> toldAt;
        std::optional<QString> told = QStringLiteral("not told");
        awaitVoid(model->firewallAsked(yes, [&](std::optional<QString> message) {
            toldAt = sim->server->received().size();
            told = std::move(message);
            return shown;
        }));
        ASSERT_TRUE(toldAt);
        EXPECT_EQ(told, std::nullopt) << "the rules were written";
        const QStringList written = sentSince(before).mid(0, *toldAt - before);
        EXPECT_TRUE(written.join(QLatin1Char('\n')).contains(QLatin1String("quillmeade_temp_block")));
        EXPECT_EQ(checks(written), 0) << "told before the check";
        EXPECT_EQ(checks(sentSince(*toldAt)) > 0, shown);
    }
}

TEST_F(DiagnoseCheckSim, AModelForAnUnselectedRouterNeitherReadsNorWrites) {
    RouterModel other;
    other.id = QStringLiteral("not-selected");
    auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), other, true);
    const qsizetype before = sim->server->received().size();
    awaitVoid(model->runDiagnostics(false));
    EXPECT_FALSE(model->checkTrustworthy());
    EXPECT_TRUE(model->scriptsReadFailed());
    EXPECT_EQ(sentSince(before), QStringList{});
    const QList<UpToDateStep> written =
        await(model->applyDue({}, {}, QList<UpToDateStep>{UpToDateStep::script, UpToDateStep::loginMethods}));
    EXPECT_TRUE(written.isEmpty());
    EXPECT_EQ(sentSince(before), QStringList{});
}

TEST_F(DiagnoseCheckSim, TheRunWatchSeesTheCoreSchedulerFireAndThenStop) {
    for (const sim::SimDateForm form : {sim::SimDateForm::v7, sim::SimDateForm::v6}) {
        simClock->setDateForm(form);
        sim::SimSchedulers schedulers(sim->router, clock);
        clock.advance(std::chrono::seconds(61));
        const auto script = sim->router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                                 QStringLiteral("Quillmeade"));
        const auto scheduler = sim->router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"),
                                                    QStringLiteral("Quillmeade"));
        ASSERT_TRUE(script && scheduler);
        const QString lastStarted = script->value(QStringLiteral("last-started"));
        EXPECT_EQ(lastStarted.contains(QLatin1Char('/')), form == sim::SimDateForm::v6) << lastStarted.toStdString();
        EXPECT_TRUE(ScriptPairHealth::routerStamp(lastStarted).has_value()) << lastStarted.toStdString();
        EXPECT_TRUE(ScriptPairHealth::routerStamp(scheduler->value(QStringLiteral("next-run"))).has_value());

        auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, true);
        awaitVoid(model->runDiagnostics(false));
        EXPECT_EQ(model->corePair().running, std::optional<bool>(true)) << describe(*model);

        schedulers.stopFiring(QStringLiteral("Quillmeade"));
        clock.advance(std::chrono::seconds(4 * 60));
        awaitVoid(model->runDiagnostics(false));
        EXPECT_EQ(model->corePair().running, std::optional<bool>(false)) << describe(*model);
        EXPECT_TRUE(model->needsYou().contains(DiagnoseNeed{DiagnoseRow::core, DiagnoseNeedKind::schedulerStopped}));
        EXPECT_TRUE(model->due().isEmpty()) << "a stopped scheduler is not a repair";
    }
}

} // namespace
} // namespace qm::checksimtest
