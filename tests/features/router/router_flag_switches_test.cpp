/*
 * Drives the lockout switch, the router-sharing switch and the auto-delete interval against a
 * simulated router and an in-memory cloud, then checks where each change landed: the cloud record,
 * the session's selected router, the copy on the device or the router itself. Each press is a
 * coroutine that can wait on a fake clock, so a test starts it and then takes turns between
 * letting it work and moving the clock on. Several tests place a fault on one router command or
 * one cloud write and check that the answer, the message and the stored state agree. Table tests
 * call TearDown, put in a new router and call SetUp again, so no case sees what an earlier one
 * left behind.
 */
#include "core/services/enrolment/router_flag_switches.h"

#include "core/services/enrolment/lockout_service.h"
#include "core/services/router/router_session.h"
#include "tests/support/selected_reset_router.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tests/support/write_faults.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

const AppLocalizations& english() { return AppLocalizations::lookup(QStringLiteral("en")); }

// A reset router, selected in a session over the in-memory cloud.
class RouterFlagSwitchesTest : public test::SelectedResetRouter {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(selectResetRouter());
        // Gets the same clock the tests advance, so the waits inside a switch end without real
        // time passing.
        flags = std::make_unique<RouterFlagSwitches>(vm->session(), repo, clock);
    }
    // Goes from user to used: the switches were built on the session inside vm, so they go first.
    // The table tests call this by hand and the framework calls it again at the end; resetting a
    // pointer that is already empty does nothing.
    void TearDown() override {
        flags.reset();
        vm.reset();
        server.reset();
    }

    // Runs a switch to its end, moving fake time on while it waits.
    bool run(QCoro::Task<bool> task) {
        auto out = test::capture(std::move(task));
        // At most 30 rounds, each giving the task up to 300 ms of real time and then one second of
        // fake time. That covers the 15 s wait for a held write; tests that need more fake time
        // bring their own loop.
        for (int i = 0; i < 30 && !out->done; ++i) {
            test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(300));
            if (!out->done) clock.advance(std::chrono::seconds(1));
        }
        EXPECT_TRUE(out->done);
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        // A task that threw or never finished reads as false, but the two checks above have
        // already failed the test, so a test expecting false cannot pass by a hang.
        return out->value.value_or(false);
    }
    // A record that is absent reads as an empty map, the same as one without fields.
    QVariantMap record() {
        return cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")).value_or(QVariantMap());
    }
    // Looks for the script alone. The scheduler and the drop rule that belong to the lockout are
    // not covered here; the lost-reply test runs a full audit for them.
    bool lockoutOnRouter() const {
        return router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("QM-lockout"))
            .has_value();
    }

    // Bound to the session of the current vm, so it has to be made anew after each SetUp.
    std::unique_ptr<RouterFlagSwitches> flags;
};

TEST_F(RouterFlagSwitchesTest, LockoutOffThenOnReachesRecordCopyAndRouter) {
    // On comes first so that the script is on the router and the later off has something to
    // remove.
    ASSERT_TRUE(run(flags->setLockoutEnabled(true)));
    EXPECT_TRUE(lockoutOnRouter());
    EXPECT_FALSE(record().contains(QStringLiteral("lockout_enabled"))) << "on is the absent field";

    ASSERT_TRUE(run(flags->setLockoutEnabled(false)));
    EXPECT_EQ(record().value(QStringLiteral("lockout_enabled")), QVariant(false));
    EXPECT_FALSE(lockoutOnRouter());
    EXPECT_FALSE(vm->session().selectedRouter()->lockoutEnabled);
    // Stops the test if no copy was stored, since the next line dereferences it.
    ASSERT_TRUE(copy->stored);
    EXPECT_FALSE(copy->stored->lockoutEnabled) << "the device copy follows";
    EXPECT_FALSE(flags->lockoutSwitchProblem(english()));

    ASSERT_TRUE(run(flags->setLockoutEnabled(true)));
    // Switching on again takes the stored false away instead of writing true over it.
    EXPECT_FALSE(record().contains(QStringLiteral("lockout_enabled")));
    EXPECT_TRUE(lockoutOnRouter());
    EXPECT_TRUE(vm->session().selectedRouter()->lockoutEnabled);
    EXPECT_FALSE(flags->lockoutBusy());
}

TEST_F(RouterFlagSwitchesTest, LockoutSaveQueuedOrRefused) {
    // A write the store holds past 15 s counts as saved: the router still takes it.
    cloud.memoryDocuments().setHoldWrites(true);
    EXPECT_TRUE(run(flags->setLockoutEnabled(true)));
    EXPECT_TRUE(lockoutOnRouter());
    // Lifted before the next press, so that press meets the refusal and not the hold.
    cloud.memoryDocuments().setHoldWrites(false);

    // A refused write: nothing reaches the copy or the router.
    cloud.memoryDocuments().failNext(QStringLiteral("permission-denied"));
    EXPECT_FALSE(run(flags->setLockoutEnabled(false)));
    EXPECT_TRUE(flags->lockoutSaveFailed());
    // The save comes before the router step, so a refused save leaves the switch on everywhere, as
    // the press before it had set it.
    EXPECT_TRUE(vm->session().selectedRouter()->lockoutEnabled);
    EXPECT_TRUE(lockoutOnRouter());
    ASSERT_TRUE(flags->lockoutSwitchProblem(english()));
    EXPECT_TRUE(
        flags->lockoutSwitchProblem(english())->startsWith(QStringLiteral("Could not save the lockout setting: ")));
    // Under Myanmar the same end is told in Myanmar, with the failure after it.
    const auto myanmar = flags->lockoutSwitchProblem(AppLocalizations::lookup(QStringLiteral("my")));
    ASSERT_TRUE(myanmar);
    EXPECT_TRUE(myanmar->startsWith(QStringLiteral("lockout ဆက်တင်ကို သိမ်း၍ မရပါ: "))) << myanmar->toStdString();
    // Only the lead sentence follows the language; the failure text takes no language argument and
    // is appended as it is.
    EXPECT_TRUE(myanmar->endsWith(*flags->lockoutProblem())) << myanmar->toStdString();
}

TEST_F(RouterFlagSwitchesTest, LockoutWhoseWriteFailsIsJudgedByWhatTheRouterHolds) {
    // The lockout script's add lands at once and its reply comes after the
    // deadline, or the router refuses it.
    struct Case {
        const char* name;
        sim::SimFault fault;
        bool answer;
        bool scriptOnRouter;
    };
    const Case cases[] = {
        {"reply later than the deadline",
         {.kind = sim::SimFault::Kind::Delay,
          .command = QStringLiteral("/system/script/add"),
          .delay = std::chrono::seconds(20)},
         true,
         true},
        {"add refused",
         {.kind = sim::SimFault::Kind::Trap, .command = QStringLiteral("/system/script/add")},
         false,
         false},
    };
    for (const Case& c : cases) {
        TearDown();
        // A new router for each case: the first case leaves the lockout script in place, and the
        // second expects to find none.
        router = sim::SimRouter();
        SetUp();
        // Added after SetUp, because TearDown drops the server and the faults belong to the new
        // one.
        server->addFault(c.fault);
        auto out = test::capture(flags->setLockoutEnabled(true));
        // Up to 120 s of fake time, against 30 s in run(), which leaves room for the missed
        // deadline and for the reading of the router after it.
        for (int i = 0; i < 120 && !out->done; ++i) {
            test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(20));
            if (!out->done) clock.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(out->done) << c.name;
        // A task without a value is turned into the opposite of what is expected, so it fails in
        // both cases: with an expected false, the fallback is true.
        EXPECT_EQ(out->value.value_or(!c.answer), c.answer)
            << c.name << ": " << flags->lockoutSwitchProblem(english()).value_or(QString()).toStdString();
        EXPECT_EQ(lockoutOnRouter(), c.scriptOnRouter) << c.name;
        if (c.answer) {
            EXPECT_FALSE(flags->lockoutSwitchProblem(english()))
                << c.name << ": " << flags->lockoutSwitchProblem(english())->toStdString();
        } else {
            ASSERT_TRUE(flags->lockoutSwitchProblem(english())) << c.name;
            // The cloud write had already succeeded when the router refused, hence "Saved, but",
            // unlike the "Could not save" text of a refused write.
            EXPECT_TRUE(flags->lockoutSwitchProblem(english())->startsWith(
                QStringLiteral("Saved, but the router did not take it: ")))
                << c.name << ": " << flags->lockoutSwitchProblem(english())->toStdString();
        }
        EXPECT_FALSE(flags->lockoutBusy()) << c.name;
    }
}

TEST_F(RouterFlagSwitchesTest, SharingWithoutTheTtlRuleWritesTheRuleSetAndListsThreeFailures) {
    // The rule set's script runs without effect: every rule stays missing.
    router.setHandler(QStringLiteral("/system/script/run"),
                      [](sim::SimRouter&, const sim::SimRequest&) { return sim::SimRouter::doneReply(); });
    EXPECT_FALSE(run(flags->setBlockRouterSharing(true)));
    // The setting is saved before the router step and stays saved when rules are missing.
    EXPECT_EQ(record().value(QStringLiteral("block_router_sharing")), QVariant(true));
    EXPECT_TRUE(vm->session().selectedRouter()->blockRouterSharing);
    ASSERT_TRUE(flags->sharingMessage());
    const QString m = *flags->sharingMessage();
    EXPECT_TRUE(m.startsWith(QStringLiteral("Saved, but the router did not take every rule:\n• "))) << m.toStdString();
    // The opening text already ends in a line break and a bullet, so the count includes the first
    // failure: three bullets are three failures, not four.
    EXPECT_EQ(m.count(QStringLiteral("\n• ")), 3) << m.toStdString();
    EXPECT_FALSE(flags->sharingBusy());
}

TEST_F(RouterFlagSwitchesTest, SharingOnARouterWithTheRuleSetTurnsTheTtlRule) {
    // Switching off also puts the rule set on a router that has none, with the TTL rule at set:64.
    // The press after it then changes that rule to set:1.
    ASSERT_TRUE(run(flags->setBlockRouterSharing(false)));
    EXPECT_FALSE(flags->sharingMessage());
    ASSERT_TRUE(run(flags->setBlockRouterSharing(true)));
    EXPECT_FALSE(flags->sharingMessage());
    bool ttlOne = false;
    for (const auto& r : router.items(QStringLiteral("/ip/firewall/mangle")))
        if (r.value(QStringLiteral("new-ttl")) == QLatin1String("set:1")) ttlOne = true;
    EXPECT_TRUE(ttlOne);
}

TEST_F(RouterFlagSwitchesTest, SharingWhoseRuleScriptRunFailsIsJudgedByWhatTheRouterHolds) {
    // The rule set's script runs at once; its reply comes after the run's
    // deadline, or the router refuses the run.
    struct Case {
        const char* name;
        sim::SimFault fault;
        bool answer;
        const char* messageStart; // empty: no message
    };
    const Case cases[] = {
        {"reply later than the deadline",
         {.kind = sim::SimFault::Kind::Delay,
          .command = QStringLiteral("/system/script/run"),
          .delay = std::chrono::seconds(45)},
         true,
         ""},
        {"run refused",
         {.kind = sim::SimFault::Kind::Trap, .command = QStringLiteral("/system/script/run")},
         false,
         "Could not change the router-sharing setting: "},
    };
    for (const Case& c : cases) {
        TearDown();
        // Without the rule set on the router the press has to run the script. A router kept from
        // the first case would already hold the rules, and the press would not meet the fault on
        // the run.
        router = sim::SimRouter();
        SetUp();
        server->addFault(c.fault);
        auto out = test::capture(flags->setBlockRouterSharing(true));
        for (int i = 0; i < 120 && !out->done; ++i) {
            test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(20));
            if (!out->done) clock.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(out->done) << c.name;
        EXPECT_EQ(out->value.value_or(!c.answer), c.answer)
            << c.name << ": " << flags->sharingMessage().value_or(QString()).toStdString();
        if (*c.messageStart == '\0') {
            EXPECT_FALSE(flags->sharingMessage()) << c.name << ": " << flags->sharingMessage()->toStdString();
        } else {
            ASSERT_TRUE(flags->sharingMessage()) << c.name;
            EXPECT_TRUE(flags->sharingMessage()->startsWith(QString::fromUtf8(c.messageStart)))
                << c.name << ": " << flags->sharingMessage()->toStdString();
        }
        // True in both cases, since the save is done before the script is run and a refusal by the
        // router does not take it back.
        EXPECT_EQ(record().value(QStringLiteral("block_router_sharing")), QVariant(true)) << c.name;
        EXPECT_FALSE(flags->sharingBusy()) << c.name;
    }
}

TEST_F(RouterFlagSwitchesTest, SharingWhoseTtlSetFailsIsJudgedByWhatTheRouterHolds) {
    // The rule set is on the router; the TTL rule's set lands at once and its
    // reply comes after the deadline, or the router refuses the set.
    struct Case {
        const char* name;
        sim::SimFault fault;
        bool answer;
        const char* ttl;
        const char* messageStart; // empty: no message
    };
    const Case cases[] = {
        {"reply later than the deadline",
         {.kind = sim::SimFault::Kind::Delay,
          .command = QStringLiteral("/ip/firewall/mangle/set"),
          .delay = std::chrono::seconds(30)},
         true,
         "set:1",
         ""},
        {"set refused",
         {.kind = sim::SimFault::Kind::Trap, .command = QStringLiteral("/ip/firewall/mangle/set")},
         false,
         "set:64",
         "Could not change the router-sharing setting: "},
    };
    for (const Case& c : cases) {
        TearDown();
        router = sim::SimRouter();
        SetUp();
        // Pressed before the fault is added: it installs the rule set with TTL at set:64, so the
        // next press has a rule to change in place and must send the set command.
        ASSERT_TRUE(run(flags->setBlockRouterSharing(false))) << c.name;
        server->addFault(c.fault);
        auto out = test::capture(flags->setBlockRouterSharing(true));
        for (int i = 0; i < 120 && !out->done; ++i) {
            test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(20));
            if (!out->done) clock.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(out->done) << c.name;
        EXPECT_EQ(out->value.value_or(!c.answer), c.answer)
            << c.name << ": " << flags->sharingMessage().value_or(QString()).toStdString();
        if (*c.messageStart == '\0') {
            EXPECT_FALSE(flags->sharingMessage()) << c.name << ": " << flags->sharingMessage()->toStdString();
        } else {
            ASSERT_TRUE(flags->sharingMessage()) << c.name;
            EXPECT_TRUE(flags->sharingMessage()->startsWith(QString::fromUtf8(c.messageStart)))
                << c.name << ": " << flags->sharingMessage()->toStdString();
        }
        QStringList ttls;
        for (const auto& r : router.items(QStringLiteral("/ip/firewall/mangle")))
            if (r.value(QStringLiteral("comment")) == QLatin1String("TTL [qm-fw-v2]"))
                ttls << r.value(QStringLiteral("new-ttl"));
        // Comparing the whole list also proves that there is exactly one such rule, so a second
        // TTL rule would fail here even with the right value.
        EXPECT_EQ(ttls, QStringList{QString::fromLatin1(c.ttl)}) << c.name;
    }
}

// A switch whose reply is lost after the router applied it: the router is
// read before the shop is told, so the switch ends as the router holds it,
// and the refusal text of the press before it is gone.
TEST_F(RouterFlagSwitchesTest, ASwitchWhoseReplyIsLostAfterTheRouterAppliedItEndsAsTheRouterHoldsIt) {
    struct Case {
        const char* name;
        const char* command;
        bool sharing;
        bool ruleSetFirst; // the TTL rule is on the router, so sharing sets it in place
    };
    const Case cases[] = {
        {"lockout scheduler", "/system/scheduler/add", false, false},
        {"lockout drop rule", "/ip/firewall/raw/add", false, false},
        {"sharing rule script", "/system/script/run", true, false},
        {"sharing ttl rule", "/ip/firewall/mangle/set", true, true},
    };
    for (const Case& c : cases) {
        for (const test::WriteFault fault : {test::WriteFault::lost, test::WriteFault::late}) {
            SCOPED_TRACE(std::string(c.name) + " " + test::writeFaultName(fault));
            TearDown();
            router = sim::SimRouter();
            SetUp();
            if (c.ruleSetFirst) {
                ASSERT_TRUE(run(flags->setBlockRouterSharing(false)));
            }
            // Makes a new task on each call, because a task is used up by running it and every
            // round presses twice.
            const auto press = [&] {
                return c.sharing ? flags->setBlockRouterSharing(true) : flags->setLockoutEnabled(true);
            };
            const auto text = [&] {
                return c.sharing ? flags->sharingMessage() : flags->lockoutSwitchProblem(english());
            };
            // Refused first: the switch says so.
            server->addFault({.kind = sim::SimFault::Kind::Trap, .command = QString::fromLatin1(c.command)});
            EXPECT_FALSE(run(press()));
            // The text must be there now, otherwise its absence after the second press would prove
            // nothing.
            ASSERT_TRUE(text());
            server->clearFaults();

            // The refused press left its step undone, so the second press sends the same command
            // again and meets this fault. For the TTL rule, the value is still set:64 at this
            // point.
            server->addFault(test::simFaultAt(QString::fromLatin1(c.command), 0, fault));
            auto out = test::capture(press());
            // Allows up to five minutes instead of the 30 s of run(), as a lost reply has to run
            // into its deadline before the router is read.
            ASSERT_TRUE(test::drive(
                clock, [&] { return out->done; }, std::chrono::minutes(5)));
            // Cleared before the checks, so the audit below talks to the router without a fault in
            // the way.
            server->clearFaults();
            EXPECT_TRUE(out->value.value_or(false)) << text().value_or(QString()).toStdString();
            EXPECT_FALSE(text()) << text()->toStdString();
            if (c.sharing) {
                QStringList ttls;
                for (const auto& r : router.items(QStringLiteral("/ip/firewall/mangle")))
                    if (r.value(QStringLiteral("comment")) == QLatin1String("TTL [qm-fw-v2]"))
                        ttls << r.value(QStringLiteral("new-ttl"));
                EXPECT_EQ(ttls, QStringList{QStringLiteral("set:1")});
            } else {
                const std::optional<BoundRouter> bound = vm->session().bind();
                ASSERT_TRUE(bound);
                // A full audit instead of lockoutOnRouter(), because the faults here hit the
                // scheduler and the drop rule, which the script lookup would not notice.
                LockoutService lockout(routerCommandsOf(bound->channel()), true);
                const LockoutAudit audit = test::run(lockout.audit());
                EXPECT_TRUE(audit.healthy()) << audit.toString().toStdString();
            }
        }
    }
}

TEST_F(RouterFlagSwitchesTest, AutoDeleteIntervalAlreadyStoredWritesNothing) {
    int notices = 0;
    QObject::connect(flags.get(), &RouterFlagSwitches::changed, [&notices] { ++notices; });
    const AutoDeleteInterval same = vm->session().selectedRouter()->autoDeleteInterval;
    // Left waiting as a tripwire: if the press with the stored value wrote anything, it would take
    // this failure and answer false.
    cloud.memoryDocuments().failNext(QStringLiteral("permission-denied"));
    EXPECT_TRUE(run(flags->setAutoDeleteInterval(same)));
    EXPECT_EQ(notices, 0);
    // One hour more than the stored value, so it is sure to differ and needs a real write.
    const AutoDeleteInterval other = AutoDeleteInterval::ofSeconds(same.seconds() + 3600);
    EXPECT_FALSE(run(flags->setAutoDeleteInterval(other))) << "the pending failure meets the real write";
    ASSERT_TRUE(flags->autoDeleteProblem());
    EXPECT_TRUE(flags->autoDeleteProblem()->startsWith(QStringLiteral("Could not save the cleanup schedule: ")));
    // A refused save leaves the session at the old interval.
    EXPECT_EQ(vm->session().selectedRouter()->autoDeleteInterval.seconds(), same.seconds());
    // The failure was used up by the press before, so the same interval now goes through to both
    // the record and the session.
    ASSERT_TRUE(run(flags->setAutoDeleteInterval(other)));
    EXPECT_EQ(record().value(QStringLiteral("auto_delete_interval")), QVariant(other.wire()));
    EXPECT_EQ(vm->session().selectedRouter()->autoDeleteInterval.seconds(), other.seconds());
}

} // namespace
} // namespace qm
