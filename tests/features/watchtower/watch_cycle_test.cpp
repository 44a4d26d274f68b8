// The watch pass and its minute cycle over the simulator, on a fake clock.

#include "tests/features/watchtower/watch_sim_fixture.h"

namespace qm::watch_cycle_tests {
namespace {

using namespace std::chrono_literals;

// Runs refresh passes of the watch view model against a simulated router on a fake clock, and
// judges them by the sentences the router received and by the tables and findings left behind. A
// test calls start() first, then shapes the shared router, server, selected and connected state
// with rows, faults or a mode, and lets finish() or drive() carry the pass to its end. Sentence
// counts stand for what was read, so clearing them between passes isolates the later one.
class WatchCycle : public test::WatchSim {
protected:
    void addHost(const QString& mac, const QString& address, bool authorised) {
        router.addItem(QStringLiteral("/ip/hotspot/host"),
                       {{QStringLiteral("mac-address"), mac},
                        {QStringLiteral("address"), address},
                        {QStringLiteral("authorized"), authorised ? QStringLiteral("true") : QStringLiteral("false")},
                        {QStringLiteral("bypassed"), QStringLiteral("false")}});
    }
};

TEST_F(WatchCycle, SentencesOfAPass) {
    start({});
    // The mode is switched after start(), so the pass itself has to look at it. A remote pass
    // leaves the connection table for the deep check, which is why one stays pending.
    selected.mode = ChannelMode::remote;
    finish(watch->refresh());
    EXPECT_EQ(sentences(), 16);
    EXPECT_TRUE(watch->deepCheckPending());
    EXPECT_EQ(watch->tables()->note, WatchNote::remoteNotRead);
}

TEST_F(WatchCycle, LocalPassReadsTheConnectionsToo) {
    start({});
    finish(watch->refresh());
    // Two sentences more than the 16 of a remote pass, because the connection table is read here
    // too.
    EXPECT_EQ(sentences(), 18);
    EXPECT_TRUE(watch->loaded());
    EXPECT_FALSE(watch->error().has_value());
    ASSERT_TRUE(watch->tables().has_value());
    EXPECT_TRUE(watch->tables()->connections.has_value());
    EXPECT_EQ(watch->findingsRouterId(), QStringLiteral("r1"));
    EXPECT_EQ(watch->findings().size(), kWatchRuleCount);
}

TEST_F(WatchCycle, ConnectionLimit) {
    start({});
    // 20000 is the largest table still read whole; the next step adds one row and crosses the
    // limit.
    sim::addSimConnections(router, 20000, QStringLiteral("10.5.50.9:4000"));
    finish(watch->refresh());
    ASSERT_TRUE(watch->tables()->connections.has_value());
    EXPECT_EQ(watch->tables()->connections->size(), 20000);
    EXPECT_EQ(watch->connectionCount(), 20000);

    sim::addSimConnections(router, 1, QStringLiteral("10.5.50.9:4001"));
    finish(watch->refresh());
    // Over the limit the table is left unset instead of cut short, so rules cannot mistake part of
    // it for the whole. The count 20001 travels on as the note's argument and into the finding.
    EXPECT_FALSE(watch->tables()->connections.has_value());
    EXPECT_EQ(watch->tables()->note, WatchNote::tooBusy);
    EXPECT_EQ(watch->tables()->noteArg, QStringLiteral("20001"));
    EXPECT_EQ(findingOf(WatchRule::possibleSharing).arg, QStringLiteral("20001"));
}

TEST_F(WatchCycle, UsersAreReadAgainUntilEveryNameIsIn) {
    start({});
    for (int i = 0; i < 500; ++i)
        router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("u%1").arg(i)},
                                                            {QStringLiteral("comment"), QStringLiteral("new")}});
    sim::SimFault cut;
    cut.kind = sim::SimFault::Kind::Truncate;
    cut.command = QStringLiteral("/ip/hotspot/user/print");
    // The reply ends after 480 of the 500 users, so no read can bring in every name.
    cut.afterSentences = 480;
    // The cut has to hold for the repeated reads as well, or a later one would return all 500.
    cut.times = -1;
    server->addFault(cut);
    finish(watch->refresh());
    // The reads stop after four prints in all, and the pass settles for the 480 rows it got
    // instead of looping or dropping the table.
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/print")), 1 + 3);
    ASSERT_TRUE(watch->tables()->users.has_value());
    EXPECT_EQ(watch->tables()->users->size(), 480);
}

TEST_F(WatchCycle, TrafficThroughTheHotspotIsCheckedAgainAfterThreeSeconds) {
    // The marked connection grows by 4096 bytes per read, which is what the second read has to
    // notice.
    start({.ipv6 = false, .growPerRead = 4096});
    addHost(QStringLiteral("AA:BB:CC:00:00:09"), QStringLiteral("10.5.50.9"), false);
    sim::addSimConnections(
        router, 1, QStringLiteral("10.5.50.9:4000"),
        {{QStringLiteral("repl-bytes"), QStringLiteral("5000")}, {QStringLiteral("qm-sim-grow"), "1"}});
    QList<WatchStep> steps;
    QObject::connect(watch.get(), &WatchTowerViewModel::changed, [&] {
        // The signal can fire several times within one step, so a step is noted just when it
        // differs from the last.
        if (watch->step() && (steps.isEmpty() || steps.last() != *watch->step())) steps << *watch->step();
    });
    const auto startedAt = clock.monotonic();
    finish(watch->refresh(), 10s);
    // Measured on the fake clock, so this shows that the pass itself waited between its two
    // connection reads.
    EXPECT_GE(clock.monotonic() - startedAt, 3s);
    EXPECT_TRUE(steps.contains(WatchStep::waiting));
    EXPECT_TRUE(steps.contains(WatchStep::checkingAgain));
    // One print for the count, one for the rows, and one for the rows after the wait.
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/firewall/connection/print")), 3);
    ASSERT_TRUE(watch->tables()->connectionsBefore.has_value());
    EXPECT_EQ(watch->tables()->recheckAfter, 3s);
    const WatchFinding& through = findingOf(WatchRule::trafficThrough);
    EXPECT_EQ(through.severity, WatchSeverity::serious);
    // The text gives the growth between the reads, not the total of 5000 and more: 4096 bytes are
    // 4 KB.
    EXPECT_EQ(through.items, QStringList{"AA:BB:CC:00:00:09  10.5.50.9  →  100.0.0.0:443  (+4 KB in 3 s)"});
}

TEST_F(WatchCycle, NoIpv6IsCleanButADropIsNotChecked) {
    start({});
    finish(watch->refresh());
    // Compared as an optional: an unset value would fail here, so the router did answer that IPv6
    // is off.
    EXPECT_EQ(watch->tables()->ipv6Enabled, false);
    EXPECT_EQ(findingOf(WatchRule::ipv6Door).severity, WatchSeverity::clean);
    EXPECT_EQ(findingOf(WatchRule::ipv6Door).note, WatchNote::ipv6Off);

    // With the menu defined the router no longer denies having IPv6, so the lost connection alone
    // decides the second pass.
    router.defineMenu(QStringLiteral("/ipv6/address"));
    sim::SimFault drop;
    drop.kind = sim::SimFault::Kind::DropAfter;
    drop.command = QStringLiteral("/ipv6/address/print");
    drop.afterSentences = 0;
    server->addFault(drop);
    finish(watch->refresh());
    // Unset, not false: a connection lost before the first row says nothing about IPv6, and the
    // rule must not pass as clean.
    EXPECT_FALSE(watch->tables()->ipv6Enabled.has_value());
    EXPECT_EQ(findingOf(WatchRule::ipv6Door).severity, WatchSeverity::notChecked);
    // The lists after the drop are still read.
    EXPECT_TRUE(watch->tables()->counterRows.has_value());
}

TEST_F(WatchCycle, OnlyTheRoutersWordsSayThereIsNoIpv6) {
    struct Case {
        const char* trap;
        WatchSeverity severity;
    };
    for (const Case& c :
         {Case{"no such command prefix", WatchSeverity::clean}, Case{"not found", WatchSeverity::clean},
          Case{"ipv6 package is disabled", WatchSeverity::clean}, Case{"failure: refused", WatchSeverity::notChecked},
          Case{"input does not match any value of interface", WatchSeverity::notChecked}}) {
        // Started once; the later cases reuse the same server and view model, each adding its own
        // trap. IPv6 is on, so the trap text alone can say otherwise.
        if (!server) start({.ipv6 = true});
        sim::SimFault refuse;
        refuse.kind = sim::SimFault::Kind::Trap;
        refuse.command = QStringLiteral("/ipv6/address/print");
        refuse.message = QString::fromLatin1(c.trap);
        server->addFault(refuse);
        finish(watch->refresh());
        EXPECT_EQ(findingOf(WatchRule::ipv6Door).severity, c.severity) << c.trap;
        EXPECT_EQ(watch->tables()->ipv6Enabled,
                  c.severity == WatchSeverity::clean ? std::optional<bool>(false) : std::nullopt)
            << c.trap;
    }
}

TEST_F(WatchCycle, AHiddenScreenReadsNothing) {
    start({});
    selected.mode = ChannelMode::remote;
    bool shown = false;
    // The question captures shown by reference and is asked again at each tick, so changing the
    // variable later is enough to hide or show the screen.
    watch->startWatching([&] { return shown; });
    clock.advance(60s);
    test::drainEvents();
    EXPECT_EQ(sentences(), 0);
    EXPECT_GE(clock.pendingTimers(), 1); // the cycle ticks on
    shown = true;
    clock.advance(60s);
    // Loaded is part of the condition because "not reading" also holds before the first pass has
    // begun.
    EXPECT_TRUE(test::drive(clock, [&] { return watch->loaded() && !watch->reading(); }));
    // Shown again, the next minute reads: a whole pass.
    EXPECT_EQ(watch->listsFinished(), 0);
    EXPECT_FALSE(watch->error().has_value());
    EXPECT_EQ(sentences(), 16);
    EXPECT_TRUE(watch->lastReadAt().has_value());
}

TEST_F(WatchCycle, AfterAHiddenMinuteTheNextPassReadsEverything) {
    start({});
    bool shown = true;
    watch->startWatching([&] { return shown; });
    finish(watch->refresh());
    ASSERT_EQ(sentences(), 18);
    // Forgets the first pass, so the counts below belong to the hidden minute and the pass after
    // it.
    server->clearReceived();
    shown = false;
    clock.advance(60s);
    test::drainEvents();
    EXPECT_EQ(sentences(), 0);
    // The channel closed its idle session meanwhile; the pass logs in again and reads it all.
    shown = true;
    clock.advance(60s);
    EXPECT_TRUE(test::drive(clock, [&] { return !watch->reading(); }));
    EXPECT_FALSE(watch->error().has_value());
    EXPECT_EQ(sentences(), 18);
    EXPECT_EQ(watch->findingsRouterId(), QStringLiteral("r1"));
}

TEST_F(WatchCycle, RefreshIfStaleWaitsAMinute) {
    start({});
    watch->startWatching([] { return true; });
    finish(watch->refresh());
    server->clearReceived();
    // At 59 s the findings still count as fresh and nothing is sent; the one second added below
    // makes it 60 and brings a whole pass.
    clock.setWallTime(clock.now().addSecs(59));
    finish(watch->refreshIfStale());
    EXPECT_EQ(sentences(), 0);
    clock.setWallTime(clock.now().addSecs(1));
    finish(watch->refreshIfStale());
    EXPECT_EQ(sentences(), 18);
}

TEST_F(WatchCycle, NoChannelShowsEveryRuleUnchecked) {
    start({});
    connected = false;
    finish(watch->refresh());
    EXPECT_EQ(watch->error(), QStringLiteral("No router connection"));
    // A pass without a channel still counts as loaded, so the screen can list the rules as
    // unchecked along with the error.
    EXPECT_TRUE(watch->loaded());
    for (const WatchFinding& f : watch->findings()) EXPECT_EQ(f.severity, WatchSeverity::notChecked);
    EXPECT_EQ(sentences(), 0);
}

TEST_F(WatchCycle, LaterCallsJoinTheRunningPass) {
    start({});
    std::optional<bool> first, second;
    std::exception_ptr failure;
    auto a = test::detail::captureRun<void>(watch->refresh(), &first, &failure);
    auto b = test::detail::captureRun<void>(watch->refresh(), &second, &failure);
    EXPECT_TRUE(test::drive(clock, [&] { return first && second; }));
    // Two separate passes would have sent 36 sentences; 18 shows that the second call waited for
    // the first one's pass.
    EXPECT_EQ(sentences(), 18);
}

} // namespace
} // namespace qm::watch_cycle_tests
