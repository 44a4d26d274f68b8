/*
 * Lets a test edit a router's tables directly while the view model reads them through a real
 * server and command channel. start() builds the chain in order of need: menus, server, channel,
 * selection, then the view model, which gets plain pointers to the selection and the clock. Tests
 * pass the view model's tasks to finish(), which moves the clock until they end. The selection and
 * the admin check read the fixture's fields when asked, so a test can change them in mid-run.
 */
#pragma once

// The watch tower over a simulated router on loopback, on a fake clock.

#include "core/routeros/command_executor_service.h"
#include "core/services/router/selected_router.h"
#include "features/watchtower/viewmodel/watch_tower_view_model.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_watch.h"

#include <gtest/gtest.h>

#include <memory>

namespace qm::test {

// A selection that answers with whatever the test holds at the moment it is asked.
class HeldSelection : public SelectedRouter {
public:
    // Either callback may be left unset: no router callback means nothing is selected, no channel
    // callback means a null channel.
    std::function<std::optional<RouterModel>()> router;
    std::function<std::shared_ptr<CommandExecutorService>()> channel;

    // The answer is a reference into now_, so the next call changes what an earlier caller still
    // refers to.
    const std::optional<RouterModel>& selectedRouter() const override {
        now_ = router ? router() : std::nullopt;
        return now_;
    }
    // Needs both a router and a channel. With connected set to false in WatchSim, the router stays
    // selected but binding gives nothing.
    std::optional<BoundRouter> bind() const override {
        const std::optional<RouterModel> r = selectedRouter();
        std::shared_ptr<CommandExecutorService> c = channel ? channel() : nullptr;
        if (!r || !c) return std::nullopt;
        return BoundRouter(r->id, r->name, r->channelMode(), std::move(c));
    }

private:
    mutable std::optional<RouterModel> now_;
};

// start() is called by the test rather than by SetUp, so rows and evaluate can be put in place
// first.
class WatchSim : public ::testing::Test {
protected:
    void start(sim::SimWatchOptions options) {
        sim::defineWatchMenus(router, options);
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                       {QStringLiteral("interface"), QStringLiteral("bridge")},
                                                       {QStringLiteral("disabled"), QStringLiteral("false")}});
        server = serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = simChannel(*server, clock, false);
        selected.id = QStringLiteral("r1");
        selected.name = QStringLiteral("Shop");
        selection.channel = [this] { return connected ? channel : nullptr; };
        selection.router = [this] { return std::optional<RouterModel>(selected); };
        WatchTowerDeps deps;
        deps.selection = &selection;
        deps.mayAdmin = [this] { return mayAdmin; };
        deps.clock = &clock;
        // Copied at this point, so assigning evaluate later does not reach the view model.
        deps.evaluate = evaluate;
        watch = std::make_unique<WatchTowerViewModel>(std::move(deps));
    }

    // The view model goes first, so it is no longer there when its channel is disposed. The
    // channel is null if start() never ran or stopped early.
    void TearDown() override {
        watch.reset();
        if (channel) channel->dispose();
    }

    // Runs a task of the view model to its end, moving the fake clock through its waits.
    template <typename T>
    T finish(QCoro::Task<T> task, std::chrono::milliseconds within = std::chrono::seconds(5)) {
        std::optional<detail::RunResult<T>> out;
        std::exception_ptr error;
        auto runner = detail::captureRun<T>(std::move(task), &out, &error);
        // Waits for a value or an exception, whichever comes first, so a throwing task does not
        // use up the whole time limit.
        EXPECT_TRUE(drive(
            clock, [&] { return out.has_value() || error; }, within));
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) return std::move(*out);
    }

    // Sentences the router received, logins left out.
    int sentences() const {
        // Counts from the server's start; to measure one step, take the difference of two calls.
        int n = 0;
        for (const sim::SimReceived& r : server->received())
            if (r.words.value(0) != QLatin1String("/login")) ++n;
        return n;
    }

    // Targets as the screen hands them on: with the router of the findings shown now.
    RouterScoped<QList<WatchTarget>> shown(QList<WatchTarget> targets) const {
        return {watch->findingsRouterId(), std::move(targets)};
    }

    // Throws when no finding has the rule, so a test cannot go on with a made-up one.
    const WatchFinding& findingOf(WatchRule rule) const {
        for (const WatchFinding& f : watch->findings())
            if (f.rule == rule) return f;
        throw std::runtime_error("no finding");
    }

    // Members are destroyed in reverse order, so the view model, declared last, goes before the
    // selection, channel, server, router and clock it works with. Keep that order when adding
    // fields.
    FakeClock clock{QDateTime(QDate(2026, 3, 1), QTime(10, 0))};
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    RouterModel selected;
    HeldSelection selection;
    bool connected = true;
    bool mayAdmin = true;
    // Replaces the rules when set before start.
    std::function<QList<WatchFinding>(const WatchTables&)> evaluate;
    std::unique_ptr<WatchTowerViewModel> watch;
};

} // namespace qm::test
