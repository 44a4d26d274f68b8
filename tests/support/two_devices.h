#pragma once

// One simulated router and two of the shop's devices on it: each device has a
// channel of its own (its own API session) and a selection that holds the
// router, as two computers of one shop open the same router. A test opens a
// form on both, saves on the first, then saves on the second from what it
// read before. Needs qm_routersim linked.

#include "core/routeros/command_executor_service.h"
#include "core/services/router/selected_router.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace qm::test {

// The router held by one device over that device's channel.
class DeviceSelection final : public SelectedRouter {
public:
    DeviceSelection(RouterModel router, std::shared_ptr<CommandExecutorService> channel)
        : router_(std::move(router)), channel_(std::move(channel)) {}
    const std::optional<RouterModel>& selectedRouter() const override { return router_; }
    std::optional<BoundRouter> bind() const override {
        return BoundRouter(router_->id, router_->name, ChannelMode::local, channel_);
    }

private:
    std::optional<RouterModel> router_;
    std::shared_ptr<CommandExecutorService> channel_;
};

// Public: a table of cases opens its forms on the devices from free functions.
class OneRouterTwoDevices : public ::testing::Test {
public:
    enum Device { counter = 0, office = 1 };

    // Serves the router (after `prepare` set up its menus) and gives each device its channel.
    void startDevices(const std::function<void(sim::SimRouter&)>& prepare = {}) {
        if (prepare) prepare(router);
        server = serveSim(router, clock);
        ASSERT_TRUE(server);
        RouterModel model;
        model.id = QStringLiteral("r1");
        model.name = QStringLiteral("Shop router");
        for (int d : {counter, office}) {
            channels[d] = simChannel(*server, clock, false);
            selections[d] = std::make_unique<DeviceSelection>(model, channels[d]);
        }
    }
    void TearDown() override {
        for (auto& c : channels)
            if (c) c->dispose();
        test::drainEvents();
    }

    BoundRouter handle(Device d) const { return *selections[d]->bind(); }
    std::function<std::optional<BoundRouter>()> binder(Device d) const {
        return [s = selections[d].get()]() -> std::optional<BoundRouter> { return s->bind(); };
    }
    SelectedRouter& selection(Device d) const { return *selections[d]; }

    // The task's value once it ends (the default value when it failed, as a test failure).
    template <typename T>
    T await(QCoro::Task<T> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; })) << "the task did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        return out->value ? std::move(*out->value) : T{};
    }
    void await(QCoro::Task<> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; })) << "the task did not end";
    }
    // The sessions the two devices logged in on.
    int sessionsSeen() const { return server->successfulLogins(); }

    FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(10, 0))};
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::array<std::shared_ptr<CommandExecutorService>, 2> channels;
    std::array<std::unique_ptr<DeviceSelection>, 2> selections;
};

} // namespace qm::test
