/*
 * Gives each test its own simulated router and a command channel to it, and reports what that
 * router was sent. Tests change and read the router directly, while the code under test reaches it
 * through commands(). SetUp works in order: preset, server, channel.
 */
#pragma once

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <gtest/gtest.h>

#include <memory>

namespace qm::test {

// A reset router on the simulator, a channel to it and the commands it received.
class EnrolmentSim : public ::testing::Test {
protected:
    void SetUp() override {
        sim::applyFactoryPreset(router);
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, true);
    }
    // googletest runs this also after a failed ASSERT in SetUp, when there may be no channel yet.
    void TearDown() override {
        if (channel) channel->dispose();
    }
    RouterCommandFn commands() { return routerCommandsOf(*channel); }
    // The sentences received after login, optionally only those whose command starts with `prefix`.
    QList<QStringList> sent(const QString& prefix = {}) const {
        QList<QStringList> out;
        for (const auto& r : server->received())
            if (!r.words.isEmpty() && r.words[0] != QLatin1String("/login") && r.words[0].startsWith(prefix))
                out << r.words;
        return out;
    }
    QStringList writes() const {
        QStringList out;
        for (const auto& w : sent())
            if (CommandExecutorService::isWriteCommand(w)) out << w[0];
        return out;
    }
    QList<sim::SimItem> items(const char* menu) const { return router.items(QString::fromLatin1(menu)); }

    // Members are destroyed from the last one up, so the channel and the server go before the
    // router they work on.
    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
};

} // namespace qm::test
