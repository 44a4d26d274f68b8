// A script pair's judgement from its script and scheduler rows.
#include "features/diagnose/model/script_pair_health.h"

#include <gtest/gtest.h>

namespace qm::pairtest {
namespace {

// Ten policies in the order the missing list is reported in. A row carrying this text lacks none
// of them, so a test about something else uses it to keep permissions out of the result.
const QString kFull = QStringLiteral("ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon");

// A field left out of the list is simply absent from the row, which is how the tests below
// express, for example, a scheduler without a "disabled" entry.
RouterRow row(std::initializer_list<std::pair<const char*, QString>> values) {
    RouterRow r;
    for (const auto& [k, v] : values) r.insert(QString::fromLatin1(k), v);
    return r;
}

// Expects version v1.3.7 and a 1m interval, and tolerates slower schedulers up to 600 seconds.
// Neither option for disabled schedulers is set, so a disabled one counts against this pair.
ScriptPairHealth corePair() {
    return ScriptPairHealth(QStringLiteral("v1.3.7"), QStringLiteral("1m"), QStringLiteral("Quillmeade"),
                            {.intervalCeiling = 600});
}

// Builds the lookup that fill() checks an on-event target against. Passing {} instead makes every
// named target missing.
QHash<QString, RouterRow> scriptsNamed(QStringList names) {
    QHash<QString, RouterRow> out;
    for (const QString& n : names) out.insert(n, row({{"name", n}}));
    return out;
}

TEST(ScriptPairHealthTest, SchedulerIntervalsAgainstTheExpectedOneAndItsCeiling) {
    struct Case {
        const char* interval;
        bool correct, acceptable;
    };
    // With 1m expected, 5m is 300 s and 10m is 600 s, exactly on the ceiling, so both are
    // tolerated; 15m is 900 s and is not. The ceiling loosens upwards only: 30s is refused for
    // being faster than expected. Both notations of the same length must judge alike.
    const Case cases[] = {{"1m", true, true},        {"00:01:00", true, true}, {"5m", false, true},
                          {"00:05:00", false, true}, {"10m", false, true},     {"15m", false, false},
                          {"30s", false, false}};
    for (const Case& c : cases) {
        ScriptPairHealth pair = corePair();
        pair.fill(row({{".id", "*1"}, {"comment", "v1.3.7"}, {"policy", kFull}}),
                  row({{".id", "*2"},
                       {"interval", QString::fromLatin1(c.interval)},
                       {"on-event", "/system script run Quillmeade"},
                       {"policy", kFull}}),
                  scriptsNamed({QStringLiteral("Quillmeade")}));
        EXPECT_EQ(pair.intervalCorrect(), c.correct) << c.interval;
        EXPECT_EQ(pair.intervalAcceptable(), c.acceptable) << c.interval;
        // Fault and health follow the acceptable flag, not the correct one, so a 5m scheduler is
        // healthy although its interval differs from the expected one.
        EXPECT_EQ(pair.schedulerFault(), !c.acceptable) << c.interval;
        EXPECT_EQ(pair.healthy(), c.acceptable) << c.interval;
    }
}

TEST(ScriptPairHealthTest, TargetsOfOnEventTexts) {
    EXPECT_EQ(ScriptPairHealth::targetOf(QStringLiteral("/system script run quillmeade_x")),
              std::optional<QString>(QStringLiteral("quillmeade_x")));
    // A bare script name is a valid on-event text too, and the blanks around it are trimmed off.
    EXPECT_EQ(ScriptPairHealth::targetOf(QStringLiteral(" quillmeade_auto_delete ")),
              std::optional<QString>(QStringLiteral("quillmeade_auto_delete")));
    EXPECT_EQ(ScriptPairHealth::targetOf(QStringLiteral("/ip hotspot active remove [find]")), std::nullopt);

    ScriptPairHealth pair = corePair();
    // The target is parsed as Quillmeade but the lookup is empty, so the scheduler points at
    // nothing and is at fault even though it exists.
    pair.fill(std::nullopt, row({{"on-event", "/system script run Quillmeade"}, {"policy", kFull}}), {});
    EXPECT_TRUE(pair.targetMissing);
    EXPECT_TRUE(pair.schedulerFault());
    EXPECT_FALSE(pair.versionCurrent()) << "an absent script has no version";
    // Filling the same object again must recompute the flag: it was true after the previous fill
    // and has to drop back to false here.
    pair.fill(std::nullopt, row({{"on-event", ":log info x"}, {"interval", "1m"}, {"policy", kFull}}), {});
    EXPECT_FALSE(pair.targetMissing) << "a command other than a script run has no target";
}

TEST(ScriptPairHealthTest, MissingPoliciesInTheFixedOrder) {
    // Blanks around a name and the empty entry between two commas are ignored. The result follows
    // the fixed policy order, whatever the order of the input.
    EXPECT_EQ(ScriptPairHealth::missingPoliciesOf(QStringLiteral("read, write,,test")),
              (QStringList{"ftp", "reboot", "policy", "password", "sniff", "sensitive", "romon"}));
    ScriptPairHealth pair = corePair();
    // The script's list stops before sensitive and romon. The scheduler's names romon first and
    // then again inside kFull, so neither a different order nor a duplicate may count as missing.
    pair.fill(row({{"comment", "v1.3.7"}, {"policy", "ftp,reboot,read,write,policy,test,password,sniff"}}),
              row({{"interval", "1m"}, {"on-event", "Quillmeade"}, {"policy", "romon," + kFull}}),
              scriptsNamed({QStringLiteral("Quillmeade")}));
    EXPECT_TRUE(pair.scriptMissesPolicies);
    EXPECT_FALSE(pair.schedulerMissesPolicies);
    EXPECT_EQ(pair.missingPolicies, (QStringList{"sensitive", "romon"}));
    EXPECT_FALSE(pair.healthy());
}

TEST(ScriptPairHealthTest, DisabledSchedulersKeepAndPairsThatDoNotApply) {
    ScriptPairHealth autoDelete(QStringLiteral("ad-v6"), QStringLiteral("5m"), QStringLiteral("quillmeade_auto_delete"),
                                {.upgradeRewritesScheduler = true, .disabledIsChoice = true});
    // The source line ends in \r\n, and the keep value must still be read as the plain number
    // 3600.
    autoDelete.fill(
        row({{"comment", "ad-v6"}, {"source", ":local keep 3600\r\n:log info x"}, {"policy", kFull}}),
        row({{"interval", "5m"}, {"disabled", "true"}, {"on-event", "quillmeade_auto_delete"}, {"policy", kFull}}),
        scriptsNamed({QStringLiteral("quillmeade_auto_delete")}));
    EXPECT_FALSE(autoDelete.schedulerEnabled);
    EXPECT_FALSE(autoDelete.schedulerFault()) << "a disabled auto-delete scheduler is the owner's choice";
    EXPECT_EQ(autoDelete.keepOnRouter, std::optional<std::int64_t>(3600));
    // Set after fill(), because the judgements are worked out when asked: changing the expected
    // value alone turns the pair unhealthy and back. 3600 on the router against 5400 expected is a
    // mismatch that counts as being outdated.
    autoDelete.keepExpected = 5400;
    EXPECT_TRUE(autoDelete.keepMismatch());
    EXPECT_TRUE(autoDelete.onlyOutdated());
    EXPECT_FALSE(autoDelete.healthy());
    autoDelete.keepExpected = 3600;
    EXPECT_TRUE(autoDelete.healthy());

    // The same disabled flag as above, but this pair was built without disabledIsChoice.
    ScriptPairHealth core = corePair();
    core.fill(row({{"comment", "v1.3.7"}, {"policy", kFull}}),
              row({{"interval", "1m"}, {"disabled", "true"}, {"on-event", "Quillmeade"}, {"policy", kFull}}),
              scriptsNamed({QStringLiteral("Quillmeade")}));
    EXPECT_TRUE(core.schedulerFault()) << "a disabled voucher check scheduler is a fault";

    ScriptPairHealth pppoe(QStringLiteral("qm-enf-11"), QStringLiteral("1m"), QStringLiteral("quillmeade_pppoe"),
                           {.upgradeRewritesScheduler = true, .disabledLeftToOperator = true});
    pppoe.fill(std::nullopt, std::nullopt, {});
    // Both rows are absent, which would otherwise be reported as missing; once the pair does not
    // apply, that no longer counts.
    pppoe.applies = false;
    EXPECT_TRUE(pppoe.healthy());
    EXPECT_FALSE(pppoe.onlyOutdated());
}

// A healthy 1-minute core pair with the given run fields.
ScriptPairHealth runningPair(const QString& lastStarted, const QString& nextRun, const QString& runCount = "12") {
    ScriptPairHealth pair = corePair();
    // The run fields are split over both rows: last-started and run-count belong to the script,
    // next-run to the scheduler.
    pair.fill(row({{"comment", "v1.3.7"}, {"policy", kFull}, {"last-started", lastStarted}, {"run-count", runCount}}),
              row({{"interval", "1m"},
                   {"on-event", "/system script run Quillmeade"},
                   {"policy", kFull},
                   {"next-run", nextRun}}),
              scriptsNamed({QStringLiteral("Quillmeade")}));
    return pair;
}

// Dereferences the result unchecked, so the text must be one that routerStamp can parse.
QDateTime at(const char* iso) { return *ScriptPairHealth::routerStamp(QString::fromLatin1(iso)); }

TEST(ScriptPairHealthTest, RouterStampsInEitherDateFormOrIso) {
    const QDateTime want = at("2026-12-17T10:05:00");
    // The month name may be in either case, outer blanks are dropped and absent seconds count as
    // zero.
    for (const char* text :
         {"2026-12-17 10:05:00", "dec/17/2026 10:05:00", "2026-12-17T10:05:00", " Dec/17/2026 10:05 "})
        EXPECT_EQ(ScriptPairHealth::routerStamp(QString::fromLatin1(text)), std::optional<QDateTime>(want)) << text;
    EXPECT_EQ(ScriptPairHealth::routerStamp(QString()), std::nullopt);
    EXPECT_EQ(ScriptPairHealth::routerStamp(QStringLiteral("never")), std::nullopt);
}

TEST(ScriptPairHealthTest, RunJudgementWatchesAStaleLastStartUntilTheNextRunIsMissed) {
    const QDateTime now = at("2026-12-17T10:10:00");
    struct Case {
        const char* lastStarted;
        const char* nextRun;
        const char* runCount;
        // Three outcomes: true for running, false for stopped, and unset while the rows do not
        // allow a verdict.
        std::optional<bool> running;
        std::optional<QString> note;
    };
    // A next run over 60 s late means stopped, even when the last start is just 10 s old.
    // Otherwise the last start decides: 170 s is fresh enough for a 1m pair, while 200 s leaves
    // the verdict open and notes the next run as hour and minute. With no next run to wait for, an
    // old start means stopped at once. A script that has never run gets no verdict, however late
    // its next run is.
    const Case cases[] = {
        {"2026-12-17 10:07:10", "2026-12-17 10:11:00", "12", true, std::nullopt},             // 170 s ago
        {"2026-12-17 10:06:40", "2026-12-17 10:10:30", "12", std::nullopt, QString("10:10")}, // 200 s ago
        {"2026-12-17 10:09:50", "2026-12-17 10:08:59", "12", false, std::nullopt},            // next run 61 s late
        {"2026-12-17 10:09:50", "2026-12-17 10:09:00", "12", true, std::nullopt},             // 60 s: by last start
        {"2026-12-17 09:00:00", "", "12", false, std::nullopt},                               // no next run
        {"", "2026-12-17 10:08:00", "12", std::nullopt, std::nullopt},                        // never ran
        {"2026-12-17 09:00:00", "2026-12-17 09:01:00", "0", std::nullopt, std::nullopt},      // run-count 0
    };
    for (const Case& c : cases) {
        // A new pair for each case, since judgeRun() remembers what it saw and would carry it into
        // the next one.
        ScriptPairHealth pair = runningPair(QString::fromLatin1(c.lastStarted), QString::fromLatin1(c.nextRun),
                                            QString::fromLatin1(c.runCount));
        pair.judgeRun(now, false);
        EXPECT_EQ(pair.running, c.running) << c.lastStarted << " / " << c.nextRun;
        EXPECT_EQ(pair.nextRunNote, c.note) << c.lastStarted << " / " << c.nextRun;
    }

    // The same stale last start at the next run, now 70 s past the noted next run: stopped.
    ScriptPairHealth pair = runningPair(QStringLiteral("2026-12-17 10:06:40"), QStringLiteral("2026-12-17 10:10:30"));
    pair.judgeRun(now, false);
    // Everything below relies on this remembered start, so the test ends here if it is not set.
    ASSERT_EQ(pair.seenLastStarted, std::optional<QString>(QStringLiteral("2026-12-17 10:06:40")));
    // The new row's next run is 10:11:30, only 10 s before the coming judgement, so it alone would
    // not prove a miss. The verdict comes from the 10:10:30 remembered earlier, which fill() must
    // therefore leave in place.
    pair.fill(
        row({{"comment", "v1.3.7"}, {"policy", kFull}, {"last-started", "2026-12-17 10:06:40"}, {"run-count", "12"}}),
        row({{"interval", "1m"},
             {"on-event", "/system script run Quillmeade"},
             {"policy", kFull},
             {"next-run", "2026-12-17 10:11:30"}}),
        scriptsNamed({QStringLiteral("Quillmeade")}));
    // A copy, so that both judgements start from the same remembered state.
    ScriptPairHealth justFixed = pair;
    justFixed.judgeRun(at("2026-12-17T10:11:40"), true);
    EXPECT_EQ(justFixed.running, std::nullopt) << "a clock fix just made never stops the pair";
    pair.judgeRun(at("2026-12-17T10:11:40"), false);
    EXPECT_EQ(pair.running, std::optional<bool>(false)) << "70 s past the noted 10:10:30";
    EXPECT_TRUE(pair.onlyStopped());
    EXPECT_EQ(pair.findings(), QStringList{QStringLiteral("not running (last start too old)")});
    EXPECT_FALSE(pair.healthy());

    // Next run 69 minutes late and last start 70 minutes old: without the flag this would be
    // stopped.
    ScriptPairHealth fixed = runningPair(QStringLiteral("2026-12-17 09:00:00"), QStringLiteral("2026-12-17 09:01:00"));
    fixed.judgeRun(now, true);
    EXPECT_EQ(fixed.running, std::nullopt) << "a clock fix just made never stops the pair";
    // Without a current time there is nothing to compare against, and no last start stays
    // remembered.
    fixed.judgeRun(std::nullopt, false);
    EXPECT_EQ(fixed.seenLastStarted, std::nullopt);
}

TEST(ScriptPairHealthTest, FindingsInTheirOrderAndKeepTexts) {
    ScriptPairHealth pair = corePair();
    // Five faults in one pair, to pin the order of the texts. judgeRun() is not called, so no
    // finding about running appears.
    pair.fill(
        row({{"comment", "v1.3.2"}, {"policy", "read,write,test"}}),
        row({{"interval", "15m"}, {"disabled", "true"}, {"on-event", "/system script run gone"}, {"policy", kFull}}),
        scriptsNamed({QStringLiteral("Quillmeade")}));
    EXPECT_EQ(
        pair.findings(),
        (QStringList{QStringLiteral("scheduler disabled"),
                     QStringLiteral("scheduler runs \"/system script run gone\" — no such script"),
                     QStringLiteral("interval 15m, expected 1m"),
                     QStringLiteral("permissions missing: ftp, reboot, policy, password, sniff, sensitive, romon"),
                     QStringLiteral("outdated — app carries v1.3.7")}));
    EXPECT_FALSE(pair.onlyStopped());

    ScriptPairHealth missing = corePair();
    // Absent rows yield just these two texts, with no follow-up findings about interval,
    // permissions or version.
    missing.fill(std::nullopt, std::nullopt, {});
    EXPECT_EQ(missing.findings(), (QStringList{QStringLiteral("script missing"), QStringLiteral("scheduler missing")}));

    ScriptPairHealth autoDelete(QStringLiteral("ad-v6"), QStringLiteral("5m"), QStringLiteral("quillmeade_auto_delete"),
                                {.upgradeRewritesScheduler = true, .disabledIsChoice = true});
    autoDelete.fill(row({{"comment", "ad-v6"}, {"source", ":local keep 3600\n"}, {"policy", kFull}}),
                    row({{"interval", "5m"}, {"on-event", "quillmeade_auto_delete"}, {"policy", kFull}}),
                    scriptsNamed({QStringLiteral("quillmeade_auto_delete")}));
    autoDelete.keepExpected = 5400;
    EXPECT_EQ(autoDelete.findings(), QStringList{QStringLiteral("deletes after 1h on the router, setting is 90m")});

    ScriptPairHealth pppoe(QStringLiteral("qm-enf-11"), QStringLiteral("1m"), QStringLiteral("quillmeade_pppoe"),
                           {.upgradeRewritesScheduler = true, .disabledLeftToOperator = true});
    // With disabledLeftToOperator, a disabled scheduler on an otherwise sound pair is attributed
    // to the operator and counts as stopped.
    pppoe.fill(row({{"comment", "qm-enf-11"}, {"policy", kFull}}),
               row({{"interval", "1m"}, {"disabled", "true"}, {"on-event", "quillmeade_pppoe"}, {"policy", kFull}}),
               scriptsNamed({QStringLiteral("quillmeade_pppoe")}));
    EXPECT_TRUE(pppoe.switchedOffByOperator());
    EXPECT_TRUE(pppoe.onlyStopped());

    struct Keep {
        std::optional<std::int64_t> seconds;
        const char* text;
    };
    // The largest unit that divides the value evenly is used: 5400 s is no whole number of hours,
    // so 90m, while 90 s stays in seconds. Zero and negative values are also shown in seconds,
    // although 0 and -60 would divide evenly.
    const Keep keeps[] = {{std::nullopt, "none"}, {5400, "90m"}, {86400, "1d"}, {3600, "1h"}, {90, "90s"}, {0, "0s"},
                          {-60, "-60s"},          {172800, "2d"}};
    for (const Keep& k : keeps) EXPECT_EQ(ScriptPairHealth::keepText(k.seconds), QString::fromLatin1(k.text));
}

} // namespace
} // namespace qm::pairtest
