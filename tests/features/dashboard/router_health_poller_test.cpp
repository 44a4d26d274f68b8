// The router health reads against the simulated router on loopback.
#include "core/routeros/command_executor_service.h"
#include "features/dashboard/viewmodel/router_health_poller.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include "tests/features/dashboard/sim_resource.h"
#include "tests/support/sim_channel.h"
#include <gtest/gtest.h>

namespace qm::router_health_test {
namespace {

using namespace std::chrono_literals;

// Checks how RouterHealth turns reply rows into figures, and how RouterHealthPoller times its
// reads of a simulated router. The parse test needs no router. The poller tests share a fixture in
// which a fake clock drives both the server and the poller, while the replies travel over a real
// loopback connection. Moving the clock therefore only makes a read due or ends a delay, and the
// test must still wait for the events that follow before it looks at the poller.
TEST(RouterHealthParse, NumbersTextsAndDerivedFigures) {
    // The free-memory of the first row is empty, so the second row supplies it. Used memory is
    // then 268435456 - 67108864 = 201326592, which is 0.75 of the total.
    const auto h = RouterHealth::parse({{{"cpu-load", "12%"}, {"total-memory", "268435456"}, {"free-memory", ""}},
                                        {{"free-memory", "67108864"}, {"uptime", " 1w2d03:04:05 "}},
                                        {{"free-hdd-space", "-5 and 7"}, {"total-hdd-space", "n/a"}}});
    EXPECT_EQ(h.cpuLoad, 12);
    EXPECT_EQ(h.freeMemory, 67108864) << "the first row with a value";
    EXPECT_EQ(h.usedMemoryBytes(), 201326592);
    EXPECT_DOUBLE_EQ(*h.memoryUsedFraction(), 0.75);
    EXPECT_EQ(h.uptime, "1w2d03:04:05");
    EXPECT_EQ(h.freeHddSpace, -5) << "the first number with its sign";
    EXPECT_FALSE(h.totalHddSpace) << "a value without digits";
    // Without a total there is nothing to divide by, so the fraction is absent and not zero.
    EXPECT_FALSE(h.diskUsedFraction());
    EXPECT_FALSE(h.version);

    RouterHealth over;
    over.totalMemory = 100;
    over.freeMemory = 150;
    // More free than total memory would give -50. The figure is held at 0 instead.
    EXPECT_EQ(over.usedMemoryBytes(), 0);
    EXPECT_DOUBLE_EQ(*over.memoryUsedFraction(), 0.0);
    over.totalMemory = 0;
    // A total of zero counts as unknown, which also keeps the fraction from dividing by zero.
    EXPECT_FALSE(over.usedMemoryBytes());
    EXPECT_FALSE(over.memoryUsedFraction());
}

class HealthPoller : public ::testing::Test {
protected:
    void SetUp() override {
        // The resource values are in place before the server starts, so the first read already
        // finds them.
        test::seedHealthyResource(router);
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
        source.bind = [this]() -> std::optional<BoundRouter> {
            // The flag is looked at on each call, so a test can take the channel away from a
            // poller that is already running.
            if (!connected) return std::nullopt;
            return BoundRouter(QStringLiteral("r1"), QStringLiteral("Front"), ChannelMode::local, channel);
        };
        source.noteVersion = [this](QString v, std::optional<QString> id) {
            // Version and router id are joined as version@id, so one string shows both what was
            // reported and for which router.
            versions << v + QLatin1Char('@') + id.value_or(QString());
        };
    }
    void TearDown() override {
        // The poller goes before the channel it reads through is disposed, so no read can start on
        // a closed channel.
        poller.reset();
        channel->dispose();
    }
    void make(RouterHealthSettings settings = {}) {
        poller = std::make_unique<RouterHealthPoller>(source, clock, settings);
    }
    // Counts requests that reached the server, so refused and stalled reads are included.
    int reads() const { return server->countReceived(QStringLiteral("/system/resource/print")); }
    // Lets a read that is due run to its end.
    void settle() {
        // Waits in real time and does not move the clock. A read that is held up by a delay or a
        // stall will not end here until the clock has been advanced.
        test::spinUntil([this] { return !poller->busy(); });
        test::drainEvents();
    }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        // Events are delivered before settle, so that a timer that has come due can start its
        // read. Otherwise settle could find the poller idle and return too early.
        test::drainEvents();
        settle();
    }

    // Members are destroyed in reverse order, so the clock and the router outlive the server, the
    // channel and the poller that use them.
    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    bool connected = true;
    RouterHealthSource source;
    QStringList versions;
    std::unique_ptr<RouterHealthPoller> poller;
};

TEST_F(HealthPoller, ReadsFifteenSecondsAfterTheLastReadEndedAndOnlyWhileRunning) {
    make();
    EXPECT_EQ(poller->interval(), 15s);
    EXPECT_EQ(poller->maxInterval(), 15s);
    EXPECT_FALSE(poller->armed()) << "making a poller starts nothing";
    poller->start();
    // A second start must not add a second read, as the count of 1 below shows.
    poller->start();
    ASSERT_TRUE(test::spinUntil([this] { return poller->lastHealth().has_value(); }));
    settle();
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(poller->lastHealth()->cpuLoad, 12);
    EXPECT_EQ(versions, (QStringList{"7.16.2 (stable)@r1"}));

    // One millisecond short of the gap nothing is read. The next millisecond completes the 15 s.
    advance(14999ms);
    EXPECT_EQ(reads(), 1);
    advance(1ms);
    ASSERT_TRUE(test::spinUntil([this] { return reads() == 2; }));
    settle();

    // Stopped: nothing more; started again within the gap it waits for the rest of it.
    poller->stop();
    // The gap runs on while the poller is stopped: 10 s here and 4999 ms after the restart are
    // still 1 ms short of 15 s.
    advance(10s);
    EXPECT_EQ(reads(), 2);
    poller->start();
    test::drainEvents();
    EXPECT_EQ(reads(), 2);
    advance(4999ms);
    EXPECT_EQ(reads(), 2);
    advance(1ms);
    ASSERT_TRUE(test::spinUntil([this] { return reads() == 3; }));
    settle();
    poller->stop();
    advance(30s);
    poller->start();
    ASSERT_TRUE(test::spinUntil([this] { return reads() == 4; })) << "past the gap it reads at once";
    settle();

    // The button while a read is in flight does nothing.
    server->addFault({sim::SimFault::Kind::Delay, QStringLiteral("/system/resource/print"), 1s});
    // The clock is moved directly, since the fixture's advance would wait for a read that cannot
    // end until another second has passed.
    clock.advance(15s);
    ASSERT_TRUE(test::spinUntil([this] { return reads() == 5; }));
    EXPECT_TRUE(poller->busy());
    // Returns while the delayed read is still out. The count stays at 5, so the request is dropped
    // and not queued for later.
    test::run(poller->refreshNow());
    clock.advance(1s);
    settle();
    EXPECT_EQ(reads(), 5);
}

TEST_F(HealthPoller, FailuresWidenTheGapUpToItsBoundAndAGoodReadResetsIt) {
    // The settings are the interval, the widest gap and the deadline of one read.
    make({15s, 60s, 12s});
    sim::SimFault refuse{sim::SimFault::Kind::Trap, QStringLiteral("/system/resource/print")};
    // Three refusals and no more, so the fourth read succeeds and can show the reset.
    refuse.times = 3;
    server->addFault(refuse);
    poller->start();
    settle();
    EXPECT_EQ(poller->lastError(), "Could not read router resources.");
    std::vector<std::chrono::milliseconds> gaps{poller->gap()};
    advance(gaps.back());
    gaps.push_back(poller->gap());
    advance(gaps.back());
    gaps.push_back(poller->gap());
    // The gap doubles from 15 s to 30 s and 60 s. The third failure would make it 120 s, but the
    // bound keeps it at 60 s.
    EXPECT_EQ(gaps, (std::vector<std::chrono::milliseconds>{30s, 60s, 60s}));
    EXPECT_EQ(reads(), 3);
    advance(60s);
    EXPECT_EQ(reads(), 4);
    EXPECT_EQ(poller->gap(), 15s);
    EXPECT_FALSE(poller->lastError());

    // A reply without any of the tested fields keeps the earlier figures.
    router.setValues(QStringLiteral("/system/resource"),
                     {{"cpu-load", ""}, {"total-memory", ""}, {"uptime", ""}, {"version", ""}, {"board-name", ""}});
    // Does not wait for the gap. The reply is well formed but empty, which counts as a failure, so
    // the gap widens from 15 s to 30 s again.
    test::run(poller->refreshNow());
    EXPECT_EQ(poller->lastError(), "The router answered but reported no resource fields.");
    ASSERT_TRUE(poller->lastHealth());
    EXPECT_EQ(poller->lastHealth()->cpuLoad, 12);
    EXPECT_EQ(poller->gap(), 30s);
}

TEST_F(HealthPoller, AStalledReadFailsByItsDeadlineAndKeepsTheFigures) {
    make();
    poller->start();
    settle();
    ASSERT_TRUE(poller->lastHealth());
    server->addFault({sim::SimFault::Kind::Stall, QStringLiteral("/system/resource/print")});
    // Moved directly for the same reason as a delayed read: the stalled one ends only at its
    // deadline.
    clock.advance(15s);
    ASSERT_TRUE(test::spinUntil([this] { return reads() == 2; }));
    EXPECT_TRUE(poller->busy());
    // The default deadline is 12 s. At 11999 ms the read is still out and no error is shown, and
    // the last millisecond ends it.
    clock.advance(11999ms);
    test::drainEvents();
    EXPECT_TRUE(poller->busy());
    EXPECT_FALSE(poller->lastError());
    clock.advance(1ms);
    ASSERT_TRUE(test::spinUntil([this] { return !poller->busy(); }));
    EXPECT_EQ(poller->lastError(), "Could not read router resources.");
    ASSERT_TRUE(poller->lastHealth());
    EXPECT_EQ(poller->lastHealth()->totalMemory, 268435456);

    // Without a channel the figures go and it keeps trying at its interval.
    connected = false;
    // A missing channel is not a failed read: the old figures and the earlier error are both
    // dropped, where a stalled read keeps the figures and sets an error.
    test::run(poller->refreshNow());
    EXPECT_FALSE(poller->lastHealth());
    EXPECT_FALSE(poller->lastError());
    EXPECT_TRUE(poller->armed());
    // Unlike the loss of the channel, which leaves the timer armed, this ends the polling.
    poller->dispose();
    EXPECT_FALSE(poller->running());
    EXPECT_FALSE(poller->armed());
}

} // namespace
} // namespace qm::router_health_test
