#include "core/services/enrolment/script_installer.h"

#include "core/scripts/router_artefacts.h"
#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/utils/async.h"
#include "tests/core/services/enrolment/enrolment_sim_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/write_faults.h"

namespace qm {
namespace {

class InstallerTest : public test::EnrolmentSim {
protected:
    std::optional<QString> install(AutoDeleteInterval interval = AutoDeleteInterval::kDefault) {
        refreshed = 0;
        int* counter = &refreshed;
        return test::run(RouterScriptInstaller(commands()).installScripts(interval, [counter]() -> QCoro::Task<> {
            ++*counter;
            co_return;
        }));
    }
    QStringList commandLines() const {
        QStringList out;
        for (const auto& w : sent()) out << w.value(0) + QLatin1Char(' ') + w.value(1).left(40);
        return out;
    }
    int refreshed = 0;
};

TEST_F(InstallerTest, AResetRouterGetsEveryPieceInOrder) {
    ASSERT_EQ(install(AutoDeleteInterval::ofSeconds(7200)), std::nullopt);
    EXPECT_EQ(commandLines(), (QStringList{
                                  QStringLiteral("/system/script/print =.proplist=name,comment"),
                                  QStringLiteral("/system/script/add =name=Quillmeade"),
                                  QStringLiteral("/system/script/add =name=quillmeade_auto_delete"),
                                  QStringLiteral("/system/scheduler/print =count-only="),
                                  QStringLiteral("/system/scheduler/add =name=Quillmeade"),
                                  QStringLiteral("/system/scheduler/add =name=quillmeade_auto_delete"),
                              }));
    EXPECT_EQ(refreshed, 1);
    const auto ad = router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                    QStringLiteral("quillmeade_auto_delete"));
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->value(QStringLiteral("comment")), QStringLiteral("ad-v7-forced-t"));
    EXPECT_EQ(ad->value(QStringLiteral("policy")), QString::fromLatin1(kRouterScriptPolicy));
    const auto sched = router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"),
                                       QStringLiteral("quillmeade_auto_delete"));
    ASSERT_TRUE(sched);
    EXPECT_EQ(sched->value(QStringLiteral("interval")), QStringLiteral("00:05:00"));
    EXPECT_EQ(sched->value(QStringLiteral("disabled")), QStringLiteral("no"));
    const auto main =
        router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), QStringLiteral("Quillmeade"));
    ASSERT_TRUE(main);
    EXPECT_EQ(main->value(QStringLiteral("on-event")), QStringLiteral("/system script run Quillmeade"));
    EXPECT_EQ(main->value(QStringLiteral("interval")), QStringLiteral("00:01:00"));

    server->clearReceived();
    ASSERT_EQ(install(), std::nullopt) << "a second pass completes without adding twice";
    EXPECT_EQ(sent(QStringLiteral("/system/scheduler/add")).size(), 0);
    EXPECT_EQ(sent(QStringLiteral("/system/script/add")).size(), 0);
    EXPECT_EQ(sent(QStringLiteral("/system/scheduler/set")).size(), 1) << "the auto-delete scheduler is enabled";
}

TEST_F(InstallerTest, ExistingScriptsAreJudgedByTheirComment) {
    router.addItem(QStringLiteral("/system/script"), {{QStringLiteral("name"), QStringLiteral("Quillmeade")},
                                                      {QStringLiteral("comment"), QStringLiteral("v1.2.0")},
                                                      {QStringLiteral("source"), QStringLiteral("old main")}});
    for (const char* comment : {"ad-v7", "ad-v7-forced-t"}) {
        router.clearMenu(QStringLiteral("/system/script"));
        router.addItem(QStringLiteral("/system/script"), {{QStringLiteral("name"), QStringLiteral("Quillmeade")},
                                                          {QStringLiteral("comment"), QStringLiteral("v1.2.0")},
                                                          {QStringLiteral("source"), QStringLiteral("old main")}});
        router.addItem(QStringLiteral("/system/script"),
                       {{QStringLiteral("name"), QStringLiteral("quillmeade_auto_delete")},
                        {QStringLiteral("comment"), QString::fromLatin1(comment)},
                        {QStringLiteral("source"), QStringLiteral("x")}});
        server->clearReceived();
        ASSERT_EQ(install(AutoDeleteInterval::ofSeconds(86400)), std::nullopt);
        EXPECT_EQ(sent(QStringLiteral("/system/script/print")).size(), 1) << comment << ": the source is not read";
        const auto set = sent(QStringLiteral("/system/script/set"));
        ASSERT_EQ(set.size(), 1) << comment;
        EXPECT_EQ(set[0][1], QStringLiteral("=numbers=quillmeade_auto_delete"));
        const auto ad = router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                        QStringLiteral("quillmeade_auto_delete"));
        EXPECT_EQ(ad->value(QStringLiteral("comment")), QString::fromLatin1(comment));
        if (QLatin1String(comment) == QLatin1String("ad-v7")) {
            EXPECT_TRUE(ad->value(QStringLiteral("source")).contains(QStringLiteral(":local keep 86400")))
                << "the record's interval";
        }
        EXPECT_EQ(
            router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("Quillmeade"))
                ->value(QStringLiteral("source")),
            QStringLiteral("old main"));
    }
}

// A router holding the auto-delete text whose re-reads and writes were separate commands (ad-v6) gets the
// current one in place, in the mode it had.
TEST_F(InstallerTest, TheAutoDeleteTextBeforeSingleCommandWritesIsReplaced) {
    for (const char* comment : {"ad-v6", "ad-v6-forced-t"}) {
        router.clearMenu(QStringLiteral("/system/script"));
        router.addItem(QStringLiteral("/system/script"),
                       {{QStringLiteral("name"), QStringLiteral("quillmeade_auto_delete")},
                        {QStringLiteral("comment"), QString::fromLatin1(comment)},
                        {QStringLiteral("source"), QStringLiteral(":local keep 86400\n")}});
        ASSERT_EQ(install(AutoDeleteInterval::ofSeconds(86400)), std::nullopt);
        const auto ad = router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                        QStringLiteral("quillmeade_auto_delete"));
        ASSERT_TRUE(ad);
        const bool forced = QLatin1String(comment).endsWith(QLatin1String("forced-t"));
        EXPECT_EQ(ad->value(QStringLiteral("comment")),
                  forced ? QStringLiteral("ad-v7-forced-t") : QStringLiteral("ad-v7"));
        EXPECT_TRUE(ad->value(QStringLiteral("source"))
                        .contains(QStringLiteral("remove [:pick [/ip hotspot user find where .id=$id")))
            << comment;
    }
}

TEST_F(InstallerTest, AFailedWriteStopsThePassWithItsText) {
    router.setHandler(QStringLiteral("/system/scheduler/add"),
                      [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("not enough permissions"));
                      });
    const auto error = install();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(QStringLiteral("Failed to install Quillmeade scripts: "))) << error->toStdString();
    EXPECT_TRUE(error->contains(QStringLiteral("not enough permissions")));
    EXPECT_EQ(refreshed, 0);
}

// A write whose reply is lost after the router took it, or comes past the
// deadline: the router is read before the pass is called failed, and a pass
// whose writes all landed completes with each piece there once.
TEST_F(InstallerTest, AWriteWhoseReplyIsLostOrLateIsReadFromTheRouterFirst) {
    using test::WriteFault;
    struct Case {
        const char* command;
        int after;
        bool oldAutoDelete; // an auto-delete script of the current comment with another keep time
    };
    const Case cases[] = {
        {"/system/script/add", 0, false},    // the main script
        {"/system/script/add", 1, false},    // the auto-delete script
        {"/system/script/set", 0, true},     // the auto-delete script rewritten
        {"/system/scheduler/add", 0, false}, // the main scheduler
        {"/system/scheduler/add", 1, false}, // the auto-delete scheduler
    };
    for (const Case& c : cases) {
        for (const WriteFault fault : {WriteFault::lost, WriteFault::late}) {
            SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(c.after) + " " + test::writeFaultName(fault));
            router.clearMenu(QStringLiteral("/system/script"));
            router.clearMenu(QStringLiteral("/system/scheduler"));
            if (c.oldAutoDelete)
                router.addItem(QStringLiteral("/system/script"),
                               {{QStringLiteral("name"), QStringLiteral("quillmeade_auto_delete")},
                                {QStringLiteral("comment"), QStringLiteral("ad-v7")},
                                {QStringLiteral("source"), QStringLiteral(":local keep 5400")}});
            server->addFault(test::simFaultAt(QString::fromLatin1(c.command), c.after, fault));
            refreshed = 0;
            int* counter = &refreshed;
            RouterScriptInstaller installer(commands());
            auto out = test::capture(
                installer.installScripts(AutoDeleteInterval::ofSeconds(7200), [counter]() -> QCoro::Task<> {
                    ++*counter;
                    co_return;
                }));
            ASSERT_TRUE(test::drive(
                clock, [&] { return out->done; }, std::chrono::minutes(15)));
            server->clearFaults();
            ASSERT_TRUE(out->value.has_value());
            EXPECT_EQ(*out->value, std::nullopt) << out->value->value_or(QString()).toStdString();
            EXPECT_EQ(refreshed, 1) << "the pass ran to its end";
            for (const char* menu : {"/system/script", "/system/scheduler"})
                for (const char* name : {"Quillmeade", "quillmeade_auto_delete"}) {
                    int n = 0;
                    for (const sim::SimItem& item : items(menu))
                        if (item.value(QStringLiteral("name")) == QLatin1String(name)) ++n;
                    EXPECT_EQ(n, 1) << menu << " " << name;
                }
            const auto ad = router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                            QStringLiteral("quillmeade_auto_delete"));
            if (!ad) {
                ADD_FAILURE() << "no auto-delete script";
                continue;
            }
            if (c.oldAutoDelete) {
                EXPECT_TRUE(ad->value(QStringLiteral("source")).contains(QStringLiteral(":local keep 7200")));
            } else {
                EXPECT_EQ(ad->value(QStringLiteral("comment")), QStringLiteral("ad-v7-forced-t"));
            }
        }
    }
}

// A write the router never took, whose reply never comes, still stops the
// pass: the read finds the router without it.
TEST_F(InstallerTest, AWriteTheRouterNeverTookStillStopsThePass) {
    server->addFault(sim::SimFault{sim::SimFault::Kind::Stall, QStringLiteral("/system/scheduler/add")});
    RouterScriptInstaller installer(commands());
    auto out = test::capture(installer.installScripts(AutoDeleteInterval::kDefault, {}));
    ASSERT_TRUE(test::drive(
        clock, [&] { return out->done; }, std::chrono::minutes(15)));
    server->clearFaults();
    ASSERT_TRUE(out->value.has_value());
    ASSERT_TRUE(out->value->has_value());
    EXPECT_TRUE((*out->value)->startsWith(QStringLiteral("Failed to install Quillmeade scripts: ")));
    EXPECT_FALSE(
        router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), QStringLiteral("Quillmeade")));
}

TEST(AutoDeletePairWriterWords, SchedulerAndSelector) {
    using W = AutoDeletePairWriter;
    EXPECT_EQ(W::select(std::nullopt), QStringLiteral("=numbers=quillmeade_auto_delete"));
    EXPECT_EQ(W::select(QString()), QStringLiteral("=numbers=quillmeade_auto_delete"));
    EXPECT_EQ(W::select(QStringLiteral("*7")), QStringLiteral("=.id=*7"));
    const W::SchedulerFlags none{.interval = false};
    EXPECT_TRUE(W::schedulerWords(true, none).isEmpty());
    EXPECT_EQ(W::schedulerWords(false, none).value(0), QStringLiteral("/system/scheduler/add"));
    EXPECT_EQ(W::schedulerWords(false, none).last(), QStringLiteral("=disabled=no"));
    const W::SchedulerFlags all{
        .enable = true, .id = QStringLiteral("*2"), .interval = true, .onEvent = true, .policy = true};
    EXPECT_EQ(W::schedulerWords(true, all),
              (QStringList{QStringLiteral("/system/scheduler/set"), QStringLiteral("=.id=*2"),
                           QStringLiteral("=interval=00:05:00"), QStringLiteral("=disabled=no"),
                           QStringLiteral("=on-event=/system script run quillmeade_auto_delete"),
                           QStringLiteral("=policy=") + QLatin1String(kRouterScriptPolicy)}));
    int sentCount = 0;
    W writer([&sentCount](QStringList, std::chrono::milliseconds) -> QCoro::Task<RouterRows> {
        ++sentCount;
        co_return RouterRows{};
    });
    test::run(writer.writeScheduler(true, none));
    EXPECT_EQ(sentCount, 0);
}

QCoro::Task<WatchCountersInstallResult> slowInstall(Clock* clock) {
    co_await delay(*clock, std::chrono::seconds(120));
    co_return WatchCountersInstallResult{};
}

TEST(WatchCountersBestEffortRun, ResultsFailuresAndTheSixtySecondBound) {
    FakeClock clock;
    const auto ok = test::run(installWatchCountersBestEffort(
        []() -> QCoro::Task<WatchCountersInstallResult> {
            WatchCountersInstallResult r;
            r.noWan = true;
            co_return r;
        },
        clock));
    EXPECT_TRUE(ok.installed);
    EXPECT_TRUE(ok.noWan);
    EXPECT_FALSE(ok.detail.has_value());
    const auto partial = test::run(installWatchCountersBestEffort(
        []() -> QCoro::Task<WatchCountersInstallResult> {
            WatchCountersInstallResult r;
            r.failures = QStringList{QStringLiteral("a"), QStringLiteral("b")};
            co_return r;
        },
        clock));
    EXPECT_FALSE(partial.installed);
    EXPECT_EQ(partial.detail, QStringLiteral("a; b"));

    std::optional<WatchCountersBestEffort> slow;
    Clock* c = &clock;
    auto task = [](std::function<QCoro::Task<WatchCountersInstallResult>()> f, Clock* clk,
                   std::optional<WatchCountersBestEffort>* out) -> QCoro::Task<> {
        *out = co_await installWatchCountersBestEffort(std::move(f), *clk);
    }([c] { return slowInstall(c); }, c, &slow);
    clock.advance(std::chrono::seconds(59));
    EXPECT_FALSE(slow.has_value());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(slow.has_value());
    EXPECT_FALSE(slow->installed);
    EXPECT_TRUE(slow->detail.value_or(QString()).startsWith(QStringLiteral("TimeoutException")));
    clock.advance(std::chrono::seconds(61));
}

class UpgradeTest : public test::EnrolmentSim {
protected:
    void upgrade() { test::run(RouterScriptInstaller(commands()).upgradeMainScript(clock)); }
};

TEST_F(UpgradeTest, CurrentScriptIsOnlyRead) {
    router.addItem(QStringLiteral("/system/script"), {{QStringLiteral("name"), QStringLiteral("Quillmeade")},
                                                      {QStringLiteral("comment"), QStringLiteral("v1.3.7")}});
    upgrade();
    EXPECT_EQ(sent().size(), 1);
}

TEST_F(UpgradeTest, PausesKillsWritesAndResumes) {
    router.addItem(QStringLiteral("/system/script"), {{QStringLiteral("name"), QStringLiteral("Quillmeade")},
                                                      {QStringLiteral("comment"), QStringLiteral("v1.3.0")}});
    router.addItem(QStringLiteral("/system/scheduler"), {{QStringLiteral("name"), QStringLiteral("Quillmeade")}});
    for (int i = 0; i < 2; ++i)
        router.addItem(QStringLiteral("/system/script/job"),
                       {{QStringLiteral("script"), QStringLiteral("Quillmeade")}});
    router.setHandler(QStringLiteral("/system/script/set"),
                      [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("script is busy"));
                      });
    upgrade();
    EXPECT_EQ(writes(),
              (QStringList{QStringLiteral("/system/scheduler/set"), QStringLiteral("/system/script/job/remove"),
                           QStringLiteral("/system/script/job/remove"), QStringLiteral("/system/script/set"),
                           QStringLiteral("/system/scheduler/set")}));
    EXPECT_TRUE(items("/system/script/job").isEmpty());
    EXPECT_EQ(
        router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), QStringLiteral("Quillmeade"))
            ->value(QStringLiteral("disabled")),
        QStringLiteral("no"))
        << "resumed although the write failed";
}

TEST_F(UpgradeTest, AMissingScriptIsAddedAndTheResumeByNameTriedTwice) {
    upgrade();
    const auto added =
        router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("Quillmeade"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->value(QStringLiteral("comment")), QStringLiteral("v1.3.7"));
    const auto resumes = sent(QStringLiteral("/system/scheduler/set"));
    ASSERT_EQ(resumes.size(), 2);
    EXPECT_EQ(resumes[0][1], QStringLiteral("=numbers=Quillmeade"));
    EXPECT_EQ(sent(QStringLiteral("/system/scheduler/print")).size(), 1) << "a count of 0 skips the id read";
}

class FirewallTest : public test::EnrolmentSim {};

TEST_F(FirewallTest, TheRuleScriptClearsALeftoverAndVerifiesTheRules) {
    router.addItem(QStringLiteral("/system/script"),
                   {{QStringLiteral("name"), QStringLiteral("quillmeade_temp_security")},
                    {QStringLiteral("source"), QStringLiteral(":error \"stale\"")}});
    HotspotFirewallService fw(commands());
    EXPECT_FALSE(test::run(fw.convergeRouterSharing(true))) << "no TTL rule yet";
    test::run(fw.runRuleScript(true));
    EXPECT_FALSE(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                 QStringLiteral("quillmeade_temp_security")));
    EXPECT_TRUE(test::run(fw.missingRules(true)).isEmpty());
    EXPECT_TRUE(test::run(fw.convergeRouterSharing(false)));
    const auto ttl = router.findItem(QStringLiteral("/ip/firewall/mangle"), QStringLiteral("comment"),
                                     QStringLiteral("TTL [qm-fw-v2]"));
    ASSERT_TRUE(ttl);
    EXPECT_EQ(ttl->value(QStringLiteral("new-ttl")), QStringLiteral("set:64"));
    server->clearReceived();
    EXPECT_TRUE(test::run(fw.convergeRouterSharing(false)));
    EXPECT_TRUE(writes().isEmpty()) << "already as wanted";
}

TEST_F(FirewallTest, ARunThatFailsStillRemovesTheTemporaryScript) {
    router.setHandler(QStringLiteral("/system/script/run"),
                      [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("interrupted"));
                      });
    HotspotFirewallService fw(commands());
    EXPECT_THROW(test::run(fw.runRuleScript(false)), std::exception);
    EXPECT_FALSE(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                 QStringLiteral("quillmeade_temp_security")));
    EXPECT_FALSE(test::run(fw.missingRules(false)).isEmpty());
}

} // namespace
} // namespace qm
