// The plan access editor, reading a simulated router's plans.

#include "core/routeros/command_executor_service.h"
#include "features/admin/service/router_plan_names.h"
#include "features/admin/viewmodel/plan_access_editor.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Serves a simulated router with five hotspot profiles and reads it through a real command
// channel. Server, channel and editor all run on one fake clock, so a deadline passes when a test
// advances it and not by waiting. Replies still arrive through the event loop, which is why tests
// spin or drain events before looking at the editor's state.
class PlanAccessOnRouter : public ::testing::Test {
protected:
    // Declared ahead of the server and the channel, which are made from it. Members are destroyed
    // in reverse order, so the clock and the router outlast both.
    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;

    void SetUp() override {
        router.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
        // The names cover the cases that matter: the built-in default, two profiles of the same
        // plan with different settings, a name padded with spaces, and a blank one.
        for (const char* name : {"default", "Day_1024:1:0:1:0:0:500:0", "Day_2048:1:0:1:0:0:900:0", " Week ", "  "})
            router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                           {{QStringLiteral("name"), QString::fromUtf8(name)}});
        server = test::serveSim(router, clock);
        // Ends SetUp here on failure, since the next line dereferences the server.
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
    }
    void TearDown() override {
        // A stalled read ends on its own deadline before the clock goes.
        clock.advance(std::chrono::minutes(2));
        // Lets the read that has just timed out finish while its channel still exists. The second
        // drain, below, handles whatever closing the channel and the server leaves queued.
        test::drainEvents();
        channel->dispose();
        server.reset();
        test::drainEvents();
    }

    // The inner lambda uses return, not co_return, so it is no coroutine itself. It copies the
    // channel into the handle when called, and the waiting read needs nothing from the lambda
    // afterwards.
    std::unique_ptr<PlanAccessEditor> open(QSet<QString> blocked, std::shared_ptr<CommandExecutorService> ch) {
        return PlanAccessEditor::openFor(
            QStringLiteral("r1"), QStringLiteral("Shop router"), [blocked](QString) { return blocked; },
            [ch]() -> QCoro::Task<QStringList> { return readRouterPlanNames(handleOf(ch)); }, clock);
    }
    // A null channel becomes an empty handle, which is how the tests stand for a router with no
    // connection.
    static std::optional<BoundRouter> handleOf(std::shared_ptr<CommandExecutorService> ch) {
        if (!ch) return std::nullopt;
        return BoundRouter(QStringLiteral("r1"), QStringLiteral("Shop router"), ChannelMode::local, std::move(ch));
    }
    // True for success and failure alike, so a test waits on this and then checks which state was
    // reached.
    static bool settled(const PlanAccessEditor& e) { return e.state() != PlanAccessLoad::loading; }
};

TEST_F(PlanAccessOnRouter, TheRoutersProfilesBecomeTheMembersTicks) {
    // The reader drops the blank name and keeps the others untouched, spaces included. Turning
    // them into plans is the editor's work: both "Day_..." profiles become "Day", " Week " is
    // trimmed, and "default" is left out.
    EXPECT_EQ(test::run(readRouterPlanNames(handleOf(channel))),
              (QStringList{"default", "Day_1024:1:0:1:0:0:500:0", "Day_2048:1:0:1:0:0:900:0", " Week "}));
    const auto sent = server->received();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().words, (QStringList{"/ip/hotspot/user/profile/print", "=.proplist=name"}));

    auto editor = open({}, channel);
    ASSERT_TRUE(editor);
    // openFor starts the read itself, but no events have run yet, so the editor can't have its
    // answer.
    EXPECT_EQ(editor->state(), PlanAccessLoad::loading);
    ASSERT_TRUE(test::spinUntil([&] { return settled(*editor); }));
    EXPECT_EQ(editor->state(), PlanAccessLoad::ready);
    EXPECT_EQ(editor->plans(), (QStringList{"Day", "Week"}));
    EXPECT_EQ(editor->allTicked(), std::optional<bool>(true));
    // No value means there is nothing to save. Everything is ticked and nothing was barred, so the
    // ticks match the stored list.
    EXPECT_EQ(editor->toWrite(), std::nullopt);
    editor->toggle(QStringLiteral("Day"), false);
    // No value here means a mixture: Week is ticked and Day is not.
    EXPECT_EQ(editor->allTicked(), std::nullopt);
    EXPECT_EQ(editor->blocked(), QStringList{"Day"});
    EXPECT_EQ(editor->toWrite(), std::optional<QStringList>(QStringList{"Day"}));
}

TEST_F(PlanAccessOnRouter, AnUnreachableRouterKeepsTheStoredList) {
    auto none = open({QStringLiteral("Day")}, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return settled(*none); }));
    EXPECT_EQ(none->state(), PlanAccessLoad::unreachable);
    EXPECT_TRUE(none->plans().isEmpty());
    // Without the router's plans the editor can't tell which stored names still apply, so it
    // offers nothing to write and the barred "Day" stays stored.
    EXPECT_EQ(none->toWrite(), std::nullopt);

    // A router that never answers: unreachable after 15 seconds.
    server->addFault(sim::SimFault{sim::SimFault::Kind::Stall, QStringLiteral("/ip/hotspot/user/profile/print")});
    auto silent = open({QStringLiteral("Day")}, channel);
    // Time moves only after a command has reached the server, so the deadline is tested on a read
    // that is really waiting.
    ASSERT_TRUE(test::spinUntil([&] { return !server->received().empty(); }));
    test::drainEvents();
    // One millisecond short of the limit: 14999 must still be loading, and the 1 added below makes
    // 15000.
    clock.advance(std::chrono::milliseconds(14999));
    test::drainEvents();
    EXPECT_EQ(silent->state(), PlanAccessLoad::loading);
    silent->toggle(QStringLiteral("Day"), true);
    EXPECT_EQ(silent->toWrite(), std::nullopt) << "no ticks while loading";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::spinUntil([&] { return settled(*silent); }));
    EXPECT_EQ(silent->state(), PlanAccessLoad::unreachable);
    EXPECT_EQ(silent->toWrite(), std::nullopt);

    // An empty router id gives no editor at all, so callers of openFor must check the result.
    EXPECT_FALSE(PlanAccessEditor::openFor(
        QString(), QStringLiteral("x"), [](QString) { return QSet<QString>{}; },
        [] { return readRouterPlanNames(std::nullopt); }, clock));
}

// Takes the list by value, so the coroutine's own frame holds it for as long as the task needs it.
QCoro::Task<QStringList> names(QStringList n) { co_return n; }

TEST(PlanAccessEdits, WhatIsWrittenFollowsWhatTheRouterStillHas) {
    FakeClock clock;
    auto editor = [&](QSet<QString> blocked) {
        // Built directly instead of through openFor, so start() has to be called. Running it to
        // the end means each editor is returned with its plans loaded.
        auto e = std::make_unique<PlanAccessEditor>(
            "r1", "R", blocked,
            [] {
                return names({"Day_1:1", "Week", "Month"});
            },
            clock);
        test::run(e->start());
        return e;
    };
    // Unchanged: nothing written, even with a stored plan the router no longer has.
    EXPECT_EQ(editor({"Old", "Week"})->toWrite(), std::nullopt);
    // Ticking the one barred plan the router has drops the stale one with it.
    auto e = editor({"Old", "Day"});
    e->toggle("Day", true);
    // An empty list is a real write that unbars everything, unlike no value, which writes nothing.
    EXPECT_EQ(e->toWrite(), std::optional<QStringList>(QStringList{}));
    // Nothing ticked.
    e->setAll(false);
    EXPECT_TRUE(e->noneTicked());
    EXPECT_EQ(e->allTicked(), std::optional<bool>(false));
    // With nothing ticked all the plans the router has are barred, in the router's order and under
    // their short names, so "Day_1:1" is written as "Day".
    EXPECT_EQ(e->toWrite(), std::optional<QStringList>(QStringList{"Day", "Week", "Month"}));
    e->setAll(true);
    EXPECT_EQ(e->allTicked(), std::optional<bool>(true));
    // A name that is no plan changes nothing and tells nobody.
    QSignalSpy spy(e.get(), &PlanAccessEditor::changed);
    e->toggle("Old", false);
    // The spy was attached after the earlier edits, so its count starts at zero and covers the
    // toggles from here on.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(e->ticked().contains("Week"));
    e->dispose();
    e->toggle("Week", false);
    EXPECT_EQ(spy.count(), 0) << "a disposed editor notifies nobody";
}

} // namespace
} // namespace qm
