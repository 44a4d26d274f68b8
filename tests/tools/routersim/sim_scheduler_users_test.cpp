/*
 * Tests when a simulated router's scheduler entries run and which logins its user table lets in.
 * Scheduler tests add entries to a router, build the schedulers over it, then advance a fake clock
 * and compare run counts, so no real time passes and the second of each run is known. The times
 * build on each other within a test: each advance starts where the last one stopped, so a changed
 * step shifts the counts after it. Login tests go from a direct call on the table to channels that
 * log in through the server.
 */
#include "tools/routersim/sim_scheduler.h"
#include "tools/routersim/sim_users.h"

#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_system.h"
#include "tools/routersim/sim_server.h"

namespace qm::sim {
namespace {

// Both of the router's notations must give the same seconds, alone or mixed: 1d02:00:00 is 86400 +
// 7200 = 93600, and 1w2d3h4m5s is 604800 + 172800 + 10800 + 240 + 5 = 788645. A zero interval is a
// valid value, kept apart from text that can't be read, which gives no value at all. Two fields,
// as in 1:2, are refused rather than guessed at.
TEST(SimIntervals, RouterOsForms) {
    const struct {
        const char* text;
        std::optional<qint64> seconds;
    } cases[] = {
        {"00:01:00", 60}, {"1m", 60},         {"1d02:00:00", 93600},  {"1w2d3h4m5s", 788645}, {"30s", 30},
        {"0s", 0},        {"", std::nullopt}, {"soon", std::nullopt}, {"1:2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(simIntervalSeconds(QString::fromLatin1(c.text)), c.seconds) << c.text;
}

// Gives each test a router with the system menus and a script named count, which adds one to the
// global ticks. That global is the proof that an entry's script was carried out and not just
// counted as a run. Tests put ticks in as a number first, so the script has something to add to.
class SimSchedulerRuns : public ::testing::Test {
protected:
    SimSchedulerRuns() {
        defineSystemMenus(router);
        router.defineMenu(QStringLiteral("/system/script/job"), MenuSpec{false, QString(), {}});
        router.addItem(QStringLiteral("/system/script"),
                       {{QStringLiteral("name"), QStringLiteral("count")},
                        {QStringLiteral("source"), QStringLiteral(":global ticks\n"
                                                                  ":set ticks ($ticks + 1)\n")}});
    }
    // Returns a copy of the row as it is now, so ask again after the clock moves. A name that
    // isn't found gives an empty item, so the comparison fails instead of reading an empty
    // optional.
    SimItem entry(const QString& name) const {
        return router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), name).value_or(SimItem());
    }
    FakeClock clock;
    SimRouter router;
};

// Four entries share one clock: one that works, one disabled, one whose script doesn't exist and
// one with neither an interval nor a start. Any run of the last or the disabled one would raise an
// error, which would also show up in the failures.
TEST_F(SimSchedulerRuns, EntriesRunOnTheClockEachIntervalAndFailuresAreKept) {
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("every-minute")},
                    {QStringLiteral("interval"), QStringLiteral("00:01:00")},
                    {QStringLiteral("on-event"), QStringLiteral("/system script run count")}});
    router.addItem(QStringLiteral("/system/scheduler"), {{QStringLiteral("name"), QStringLiteral("off")},
                                                         {QStringLiteral("interval"), QStringLiteral("10s")},
                                                         {QStringLiteral("disabled"), QStringLiteral("yes")},
                                                         {QStringLiteral("on-event"), QStringLiteral(":error off")}});
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("broken")},
                    {QStringLiteral("interval"), QStringLiteral("30s")},
                    {QStringLiteral("on-event"), QStringLiteral("/system script run missing")}});
    router.addItem(QStringLiteral("/system/scheduler"), {{QStringLiteral("name"), QStringLiteral("once")},
                                                         {QStringLiteral("interval"), QStringLiteral("0s")},
                                                         {QStringLiteral("on-event"), QStringLiteral(":error never")}});
    router.scriptGlobals().values.insert(QStringLiteral("ticks"), RosValue::num(0));
    // Built after the entries are in and before any time passes, so their intervals count from
    // second 0.
    SimSchedulers schedulers(router, clock);
    clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("every-minute")), 0) << "not before its interval";
    // 59 + 182 puts the clock at 241 s. The minute entry has then run at 60, 120, 180 and 240, and
    // the 30 s entry eight times, from 30 to 240. One advance has to make up every run that falls
    // inside it, not just the last.
    clock.advance(std::chrono::seconds(3 * 60 + 2));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("every-minute")), 4);
    EXPECT_EQ(entry(QStringLiteral("every-minute")).value(QStringLiteral("run-count")), QStringLiteral("4"));
    EXPECT_EQ(router.scriptGlobals().values.value(QStringLiteral("ticks")).number, 4) << "the script really ran";
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("off")), 0);
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("once")), 0);
    // A run that fails still counts as a run and doesn't stop the entry from running again, so
    // runs and failures are both 8.
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("broken")), 8);
    ASSERT_EQ(schedulers.failures().size(), 8) << schedulers.failures().join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(schedulers.failures().first().startsWith(QStringLiteral("broken: ")));

    // Switched on later: its interval counts from then.
    const QString off = entry(QStringLiteral("off")).value(QStringLiteral(".id"));
    // Enabled at 241 s, so it is first due at 251. The check 9 s later is at 250, which is a
    // multiple of 10: an interval still counted from second 0 would run there and be caught.
    router.updateItem(QStringLiteral("/system/scheduler"), off, {{QStringLiteral("disabled"), QStringLiteral("no")}});
    clock.advance(std::chrono::seconds(9));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("off")), 0);
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("off")), 1);
}

// The start is 300 s after the router's clock is set, so the checks at 299 and 301 s stand on
// either side of it. The later 600 s show that a zero interval doesn't repeat. The same moment is
// written once in the ISO form and once in the older month-name form.
TEST_F(SimSchedulerRuns, OneShotEntriesRunOnceAtTheirStartInEitherDateForm) {
    const struct {
        const char* name;
        const char* date;
        const char* time;
        bool legacyClock;
    } cases[] = {
        {"iso", "2026-12-14", "09:05:00", false},
        {"legacy", "dec/14/2026", "09:05:00", true},
    };
    for (const auto& c : cases) {
        // Each case has its own router, but the fixture's clock goes on from one to the next: the
        // second case begins 901 s in. Its start time must therefore be measured from the clock
        // set just below, not from the fake clock's beginning.
        SimRouter r;
        defineSystemMenus(r);
        setRouterClock(r, QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC),
                       c.legacyClock ? SimDateForm::v6 : SimDateForm::v7);
        r.addItem(QStringLiteral("/system/scheduler"),
                  {{QStringLiteral("name"), QStringLiteral("once")},
                   {QStringLiteral("start-date"), QString::fromLatin1(c.date)},
                   {QStringLiteral("start-time"), QString::fromLatin1(c.time)},
                   {QStringLiteral("interval"), QStringLiteral("0")},
                   {QStringLiteral("on-event"), QStringLiteral(":log info hello")}});
        // Starts only at startup and has no interval. No server is followed here, so no restart
        // ever happens and it must stay at 0 runs.
        r.addItem(QStringLiteral("/system/scheduler"), {{QStringLiteral("name"), QStringLiteral("at-boot")},
                                                        {QStringLiteral("start-time"), QStringLiteral("startup")},
                                                        {QStringLiteral("on-event"), QStringLiteral(":error never")}});
        SimSchedulers schedulers(r, clock, SimRouterClock::follows);
        clock.advance(std::chrono::seconds(299));
        EXPECT_EQ(schedulers.runsOf(QStringLiteral("once")), 0) << c.name;
        clock.advance(std::chrono::seconds(2));
        EXPECT_EQ(schedulers.runsOf(QStringLiteral("once")), 1) << c.name;
        clock.advance(std::chrono::seconds(600));
        EXPECT_EQ(schedulers.runsOf(QStringLiteral("once")), 1) << c.name << ": once only";
        EXPECT_EQ(schedulers.runsOf(QStringLiteral("at-boot")), 0) << c.name;
        // Stops the test here if nothing ran, since first() must not be called on an empty list.
        // The log is read with value(0), which gives an empty entry when there is none, so that
        // case fails as a plain mismatch.
        ASSERT_FALSE(schedulers.runs().isEmpty());
        EXPECT_EQ(schedulers.runs().first().log.value(0).message, QStringLiteral("hello")) << c.name;
    }
}

// A restart: nothing runs while the router is down; once it is up, entries
// starting at startup run (the one-shot ones too), then on their interval.
TEST_F(SimSchedulerRuns, StartupEntriesRunOnceTheRouterIsUpAgain) {
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("at-boot")},
                    {QStringLiteral("start-time"), QStringLiteral("startup")},
                    {QStringLiteral("interval"), QStringLiteral("0s")},
                    {QStringLiteral("on-event"), QStringLiteral("/system script run count")}});
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("boot-then-hourly")},
                    {QStringLiteral("start-time"), QStringLiteral("startup")},
                    {QStringLiteral("interval"), QStringLiteral("01:00:00")},
                    {QStringLiteral("on-event"), QStringLiteral(":log info hourly")}});
    // Disabled is written as true here and as yes in the test of intervals; both must keep an
    // entry from running, at startup too.
    router.addItem(QStringLiteral("/system/scheduler"), {{QStringLiteral("name"), QStringLiteral("off-at-boot")},
                                                         {QStringLiteral("start-time"), QStringLiteral("startup")},
                                                         {QStringLiteral("disabled"), QStringLiteral("true")},
                                                         {QStringLiteral("on-event"), QStringLiteral(":error off")}});
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("every-10s")},
                    {QStringLiteral("interval"), QStringLiteral("10s")},
                    {QStringLiteral("on-event"), QStringLiteral(":log info tick")}});
    router.scriptGlobals().values.insert(QStringLiteral("ticks"), RosValue::num(0));
    RouterSimServer server(router, clock);
    SimSchedulers schedulers(router, clock);
    // Ties the schedulers to the server's restarts. The server is declared before them and so
    // outlives them.
    schedulers.followRestarts(server);
    // Runs at 10, 20 and 30 s: an entry due exactly where an advance ends has run by then.
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("at-boot")), 0) << "no restart yet";
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("every-10s")), 3);

    // Down from 30 to 50 s. The 10 s entry would have been due at 40, so its count staying at 3 at
    // second 49 shows that runs are dropped while the router is down.
    server.restart(std::chrono::seconds(20));
    clock.advance(std::chrono::seconds(19));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("at-boot")), 0) << "down";
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("every-10s")), 3) << "nothing runs while down";
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("at-boot")), 1);
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("boot-then-hourly")), 1);
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("off-at-boot")), 0);
    // The router came up at 50 s, so the hourly entry's second run is due at 3650. This step ends
    // at 3591 and the next at 3711, on either side of it.
    clock.advance(std::chrono::minutes(59));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("boot-then-hourly")), 1) << "its hour counts from the start";
    clock.advance(std::chrono::minutes(2));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("boot-then-hourly")), 2);
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("at-boot")), 1) << "once per start";

    // Restarts at 3711 and is up at 3716, two seconds before the check. A second start must run
    // the one-shot entry again, so having run once can't be remembered across restarts.
    server.restart(std::chrono::seconds(5));
    clock.advance(std::chrono::seconds(7));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("at-boot")), 2);
}

// A login needs a row with that name, the same password and no disabled mark. The clerk row gives
// its right password and is still refused, so the disabled mark alone is enough.
TEST(SimUsersLogin, TheUserTableDecides) {
    SimRouter router;
    applyFactoryPreset(router);
    router.addItem(QStringLiteral("/user"), {{QStringLiteral("name"), QStringLiteral("clerk")},
                                             {QStringLiteral("password"), QStringLiteral("till-2")},
                                             {QStringLiteral("disabled"), QStringLiteral("yes")}});
    const struct {
        const char* name;
        const char* password;
        bool accepted;
    } cases[] = {
        {"admin", "", true}, {"admin", "x", false}, {"nobody", "", false}, {"clerk", "till-2", false}, {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(simUserLoginAccepted(router, QString::fromLatin1(c.name), QString::fromLatin1(c.password)),
                  c.accepted)
            << c.name << "/" << c.password;
}

class SimUsersOverApi : public test::SimFixture {};

// Each step opens a channel of its own, and the braces end it before the next one, so a password
// changed through one login is tested by new logins and not by a session that was already let in.
TEST_F(SimUsersOverApi, APasswordSetOnTheRouterIsTheNextLogin) {
    applyFactoryPreset(router);
    server->setUsersLogin(true);
    {
        auto ch = channel(true, QString());
        // The row is named by its user name in numbers, not by its .id.
        auto out = run(
            *ch, {QStringLiteral("/user/set"), QStringLiteral("=numbers=admin"), QStringLiteral("=password=n3w-Pass")});
        EXPECT_TRUE(out->error.isEmpty()) << out->error.toStdString();
    }
    {
        auto ch = channel(true, QString());
        auto out = run(*ch, {QStringLiteral("/system/identity/print")});
        EXPECT_EQ(out->kind, QStringLiteral("auth")) << "the old empty password is refused";
    }
    auto ch = channel(true, QStringLiteral("n3w-Pass"));
    auto out = run(*ch, {QStringLiteral("/system/identity/print")});
    EXPECT_TRUE(out->error.isEmpty()) << out->error.toStdString();
}

} // namespace
} // namespace qm::sim
