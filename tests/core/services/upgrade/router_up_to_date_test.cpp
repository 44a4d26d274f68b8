// The up-to-date run over a scripted checker on a fake clock.
#include "core/services/upgrade/router_up_to_date.h"
#include "core/services/upgrade/up_to_date_texts.h"
#include "l10n/app_localizations.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_checker.h"
#include "tests/support/task_outcome.h"

#include <gtest/gtest.h>

namespace qm::test {
namespace {

using S = UpToDateStep;
using std::chrono::seconds;

class RouterUpToDateTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedChecker> checker(bool lean = true) {
        return std::make_shared<ScriptedChecker>(clock, lean);
    }

    template <typename T>
    T finish(std::shared_ptr<TaskOutcome<T>> out) {
        for (int i = 0; i < 400 && !out->done; ++i) clock.advance(seconds(1));
        EXPECT_TRUE(out->done);
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value ? *out->value : T{};
    }

    FakeClock clock;
};

TEST(UpToDateResultTest, SummariesAndWhatIsOwed) {
    UpToDateResult current;
    EXPECT_EQ(current.summary(), QStringLiteral("nothing due for the dashboard, nothing written"));
    current.allGood = true;
    EXPECT_EQ(current.summary(), QStringLiteral("all green, nothing written"));
    current.allGood = false;
    EXPECT_EQ(current.summary(), QStringLiteral("nothing due, not all green, nothing written"));

    UpToDateResult updated;
    updated.outcome = UpToDateOutcome::updated;
    updated.stale = {S::script, S::plans};
    updated.written = {S::script, S::plans};
    EXPECT_EQ(
        updated.summary(),
        QStringLiteral("stale: script, plans; written: script, plans; check after: nothing due for the dashboard"));

    UpToDateResult unread;
    unread.outcome = UpToDateOutcome::checkFailed;
    EXPECT_EQ(unread.summary(), QStringLiteral("check could not read the router; nothing written"));
    unread.detail = QStringLiteral("no answer");
    EXPECT_EQ(unread.summary(), QStringLiteral("check could not read the router; nothing written (no answer)"));

    UpToDateResult held;
    held.outcome = UpToDateOutcome::held;
    held.stale = {S::firewall};
    EXPECT_EQ(held.summary(), QStringLiteral("stale: firewall; held after an undo, nothing written"));

    UpToDateResult failed;
    failed.outcome = UpToDateOutcome::failed;
    failed.stale = {S::script, S::plans, S::firewall, S::clock};
    failed.written = {S::script, S::plans};
    failed.refused = {S::firewall};
    failed.stillDue = {S::plans, S::lockout};
    failed.notes = {QStringLiteral("plans: price didn't read back")};
    failed.detail = QStringLiteral("why");
    EXPECT_EQ(failed.summary(),
              QStringLiteral("stale: script, plans, firewall, clock; written: script, plans; refused: "
                             "firewall; still due: plans, lockout (plans: price didn't read back) "
                             "(why)"));
    EXPECT_EQ(failed.unfinished(), (QList<S>{S::firewall, S::plans}));
    EXPECT_EQ(failed.owed(), (QList<S>{S::firewall, S::plans, S::lockout}));

    failed.stoppedAt = S::firewall;
    failed.stillDue.clear();
    failed.notes.clear();
    failed.detail.reset();
    EXPECT_EQ(failed.summary(),
              QStringLiteral("stale: script, plans, firewall, clock; written: script, plans; refused: "
                             "firewall; stopped at firewall"));
    EXPECT_EQ(failed.unfinished(), (QList<S>{S::firewall}));
    EXPECT_EQ(failed.owed(), (QList<S>{S::firewall, S::clock}));

    failed.stoppedAt.reset();
    failed.recheckUnfinished = true;
    EXPECT_TRUE(failed.summary().endsWith(QStringLiteral("check after: did not finish")));

    EXPECT_EQ((UpToDateProgress{S::checking, 7, 23}).text(), QStringLiteral("checking 7/23"));
    EXPECT_EQ((UpToDateProgress{S::checking, 7, std::nullopt}).text(), QStringLiteral("checking 7/?"));
    EXPECT_EQ((UpToDateProgress{S::plans, std::nullopt, std::nullopt}).text(), QStringLiteral("plans"));
}

TEST_F(RouterUpToDateTest, ACheckReportsItsReadsTakesItsDeadlineAndLeavesTheSkippedSteps) {
    auto c = checker();
    c->runs = {ScriptedRun{{S::script, S::tunnel, S::clock}, true, false, std::nullopt, 3}};
    RouterUpToDate run(c, clock);
    QList<UpToDateProgress> seen;
    auto out = capture(run.check([&](UpToDateProgress p) { seen << p; }, QSet<S>{S::tunnel}, seconds(9)));
    const auto due = finish(out);
    EXPECT_EQ(due, (QList<S>{S::script, S::clock}));
    EXPECT_EQ(seen, (QList<UpToDateProgress>{{S::checking, std::nullopt, std::nullopt},
                                             {S::checking, 1, 23},
                                             {S::checking, 2, 23},
                                             {S::checking, 3, 23}}));
    EXPECT_EQ(c->deadlinesTaken, (QList<std::chrono::milliseconds>{seconds(9)}));
    EXPECT_EQ(c->readDeadline(), seconds(30)) << "later runs get the default again";
    EXPECT_FALSE(c->hookInstalled());
    EXPECT_EQ(run.skip(), QSet<S>{S::tunnel});

    c->runs = {ScriptedRun{{S::script}, false}};
    EXPECT_EQ(finish(capture(run.check())), std::nullopt) << "an untrustworthy check gives no list";
    EXPECT_EQ(run.lastDue(), std::nullopt);
}

TEST_F(RouterUpToDateTest, RunsEndInEachOutcome) {
    struct Case {
        const char* name;
        QList<ScriptedRun> runs;
        bool lean;
        QMap<S, QString> refuse;
        UpToDateOutcome outcome;
        std::optional<bool> allGood;
        QList<S> written;
        QList<S> refused;
        QList<S> stillDue;
        QStringList notes;
        const char* summary;
    };
    const Case cases[] = {
        {"nothing due, lean",
         {ScriptedRun{}},
         true,
         {},
         UpToDateOutcome::current,
         std::nullopt,
         {},
         {},
         {},
         {},
         "nothing due for the dashboard, nothing written"},
        {"nothing due, full",
         {ScriptedRun{{}, true, true}},
         false,
         {},
         UpToDateOutcome::current,
         true,
         {},
         {},
         {},
         {},
         "all green, nothing written"},
        {"unreadable",
         {ScriptedRun{{}, false, false, QStringLiteral("no API")}},
         true,
         {},
         UpToDateOutcome::checkFailed,
         std::nullopt,
         {},
         {},
         {},
         {},
         "check could not read the router; nothing written (no API)"},
        {"updated",
         {ScriptedRun{{S::script, S::firewall}}, ScriptedRun{}},
         true,
         {},
         UpToDateOutcome::updated,
         std::nullopt,
         {S::script, S::firewall},
         {},
         {},
         {},
         "stale: script, firewall; written: script, firewall; check after: nothing due for the dashboard"},
        {"one refused",
         {ScriptedRun{{S::script, S::firewall, S::clock}}, ScriptedRun{{S::firewall}}},
         true,
         {{S::firewall, QStringLiteral("not allowed")}},
         UpToDateOutcome::failed,
         std::nullopt,
         {S::script, S::clock},
         {S::firewall},
         {S::firewall},
         {},
         "stale: script, firewall, clock; written: script, clock; refused: firewall; still due: firewall (Upgrade & "
         "Repair could not finish: firewall - not allowed)"},
        {"did not stick",
         {ScriptedRun{{S::lockout}}, ScriptedRun{{S::lockout}}},
         true,
         {},
         UpToDateOutcome::failed,
         std::nullopt,
         {S::lockout},
         {},
         {S::lockout},
         {QStringLiteral("lockout: still due after the write")},
         "stale: lockout; written: lockout; still due: lockout (lockout: still due after the write)"},
        {"recheck unreadable",
         {ScriptedRun{{S::theme}}, ScriptedRun{{}, false}},
         false,
         {},
         UpToDateOutcome::failed,
         false,
         {S::theme},
         {},
         {},
         {},
         "stale: theme; written: theme; still due: nothing (the check after the update could not read the router)"},
    };
    for (const Case& c : cases) {
        auto ck = checker(c.lean);
        ck->runs = c.runs;
        ck->refuse = c.refuse;
        RouterUpToDate run(ck, clock);
        const UpToDateResult r = finish(capture(run.run(QStringLiteral("test"), {})));
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.allGood, c.allGood) << c.name;
        EXPECT_EQ(r.written, c.written) << c.name;
        EXPECT_EQ(r.refused, c.refused) << c.name;
        EXPECT_EQ(r.stillDue, c.stillDue) << c.name;
        EXPECT_EQ(r.notes, c.notes) << c.name;
        EXPECT_EQ(r.summary(), QLatin1String(c.summary)) << c.name;
        if (c.outcome == UpToDateOutcome::updated || c.outcome == UpToDateOutcome::failed) {
            EXPECT_TRUE(ck->writing) << c.name;
            EXPECT_EQ(ck->rechecks, (QList<bool>{false, true})) << "the second check is a re-check: " << c.name;
        }
    }
}

TEST_F(RouterUpToDateTest, TimeOutsStopTheRunWhereItStood) {
    // The first check passes its deadline.
    {
        auto ck = checker();
        ck->runs = {ScriptedRun{{S::script}, true, false, std::nullopt, 10, seconds(10)}};
        RouterUpToDate run(ck, clock);
        const UpToDateResult r = finish(capture(run.run(QStringLiteral("test"), {}, seconds(60))));
        EXPECT_EQ(r.outcome, UpToDateOutcome::failed);
        EXPECT_EQ(r.stoppedAt, S::checking);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.detail, QStringLiteral("the check did not answer in time"));
        EXPECT_TRUE(ck->idle);
        EXPECT_TRUE(ck->writes.isEmpty());
    }
    // The late check keeps its checker when the caller drops the run and the checker.
    {
        auto ck = checker();
        ck->runs = {ScriptedRun{{S::script}, true, false, std::nullopt, 10, seconds(10)}};
        std::weak_ptr<ScriptedChecker> weak = ck;
        auto run = std::make_unique<RouterUpToDate>(ck, clock);
        ck.reset();
        const UpToDateResult r = finish(capture(run->run(QStringLiteral("test"), {}, seconds(60))));
        EXPECT_TRUE(r.timedOut);
        run.reset();
        ASSERT_FALSE(weak.expired()) << "the reads still run";
        clock.advance(seconds(60));
        EXPECT_TRUE(weak.expired()) << "freed once the check ends";
    }
    // A write runs past its 90 s: nothing after it is sent.
    {
        auto ck = checker();
        ck->runs = {ScriptedRun{{S::script, S::plans, S::firewall}}};
        ck->writeHangsAt = S::plans;
        RouterUpToDate run(ck, clock);
        const UpToDateResult r = finish(capture(run.run(QStringLiteral("test"), {})));
        EXPECT_EQ(r.outcome, UpToDateOutcome::failed);
        EXPECT_EQ(r.stoppedAt, S::plans);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.written, QList<S>{S::script});
        EXPECT_EQ(ck->writes, QList<S>{S::script});
        EXPECT_EQ(r.unfinished(), QList<S>{S::plans});
        EXPECT_EQ(r.owed(), (QList<S>{S::plans, S::firewall}));
        EXPECT_TRUE(ck->idle);
    }
    // The check after the writes does not finish in time.
    {
        auto ck = checker();
        ck->runs = {ScriptedRun{{S::script, S::firewall}}, ScriptedRun{{}, true, false, std::nullopt, 30, seconds(5)}};
        ck->refuse = {{S::firewall, QStringLiteral("no")}};
        RouterUpToDate run(ck, clock);
        const UpToDateResult r = finish(capture(run.run(QStringLiteral("test"), {}, seconds(60))));
        EXPECT_EQ(r.outcome, UpToDateOutcome::failed);
        EXPECT_TRUE(r.recheckUnfinished);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.written, QList<S>{S::script});
        EXPECT_EQ(r.refused, QList<S>{S::firewall});
        EXPECT_EQ(r.detail, QStringLiteral("Upgrade & Repair could not finish: firewall - no The update ran, but the "
                                           "check after it did not finish, so it is not confirmed."));
        EXPECT_TRUE(r.summary().contains(QStringLiteral("check after: did not finish")));
    }
}

TEST(UpToDateTextsTest, StepNamesLinesAndNotices) {
    const auto& en = AppLocalizations::lookup(QStringLiteral("en"));
    const auto& my = AppLocalizations::lookup(QStringLiteral("my"));
    EXPECT_EQ(upToDateStepName(en, S::subscriberPage), QStringLiteral("subscriber status page"));
    EXPECT_EQ(upToDateStepName(en, S::rechecking), QStringLiteral("checking again"));
    for (S same : {S::pppoe, S::hotspotIdle, S::leaseScript})
        EXPECT_EQ(upToDateStepName(my, same), upToDateStepName(en, same));
    EXPECT_NE(upToDateStepName(my, S::plans), upToDateStepName(en, S::plans));

    EXPECT_EQ(upToDateCheckingLine(en, {S::checking, std::nullopt, std::nullopt}),
              QStringLiteral("Checking the router…"));
    EXPECT_EQ(upToDateCheckingLine(en, {S::checking, 7, 23}), QStringLiteral("Checking the router… 7/23"));
    EXPECT_EQ(upToDateCheckingLine(en, {S::plans, 1, 2}), QStringLiteral("Checking the router…"));
    EXPECT_EQ(upToDateLine(en, {S::plans, std::nullopt, std::nullopt}), QStringLiteral("Updating router · plans"));
    EXPECT_EQ(upToDateLine(en, {S::rechecking, 4, 25}), QStringLiteral("Updating router · checking again 4/25"));

    EXPECT_TRUE(upToDateNoticeLines(en, {}).isEmpty());
    UpToDateNotices n;
    n.voucherCheckCutsOverdue = true;
    n.autoDeleteKeep = AutoDeleteInterval::ofSeconds(3600 * 36);
    const QStringList lines = upToDateNoticeLines(en, n);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("The new script's first check also disables every voucher")));
    EXPECT_EQ(lines[1], QStringLiteral("This also updates auto-delete. Each expired voucher will stay on the router, "
                                       "and on Expired Tickets, for 36 hours after it expires, and then be deleted. "
                                       "Change the time on Expired Tickets."));
    // A migration words the line by what the rewritten script keeps.
    n.autoDeleteMigration = AutoDeleteMigration{AutoDeleteMode::keep, 7200, 7200};
    EXPECT_TRUE(upToDateNoticeLines(en, n).last().contains(QStringLiteral("for 2 hours after it expires")));
    n.autoDeleteMigration = AutoDeleteMigration{AutoDeleteMode::forced, std::nullopt, 600};
    EXPECT_TRUE(upToDateNoticeLines(en, n).last().contains(QStringLiteral("for 90 minutes after it expires")));
}

} // namespace
} // namespace qm::test
