#pragma once

#include "core/utils/clock.h"
#include "tests/support/fake_clock.h"
#include "core/routeros/command_executor_service.h"
#include "tests/core/routeros/outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <gtest/gtest.h>

#include <memory>

namespace qm::test {

// A simulated router on a loopback port, a fake clock shared by the router's
// faults and the channel's timers, and channels to it.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        router.defineMenu(QStringLiteral("/ip/hotspot/user"));
        server = std::make_unique<sim::RouterSimServer>(router, clock);
        server->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
        ASSERT_TRUE(server->listen());
    }

    std::unique_ptr<CommandExecutorService> channel(bool retryReads = true, QString password = QStringLiteral("secret"),
                                                    quint16 port = 0) {
        const RouterCredentials router{QStringLiteral("127.0.0.1"), port ? port : server->port(),
                                       QStringLiteral("admin"), password};
        return std::make_unique<CommandExecutorService>(ChannelMode::local, router, QString(), retryReads,
                                                        CommandChannelSettings{.clock = &clock});
    }

    // Runs one command to its end over real I/O (no fake time passes).
    std::shared_ptr<RowsOutcome> run(CommandExecutorService& ch, QStringList words,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(12)) {
        auto out = start(ch.execute(std::move(words), deadline));
        EXPECT_TRUE(spinUntil([&] { return out->done; })) << "command did not end";
        return out;
    }

    bool waitReceived(const QString& command, int count) {
        return spinUntil([&] { return server->countReceived(command) >= count; });
    }

    static QStringList print() { return {QStringLiteral("/ip/hotspot/user/print")}; }
    static QStringList add(const QString& name) {
        return {QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=") + name};
    }

    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
};

} // namespace qm::test
