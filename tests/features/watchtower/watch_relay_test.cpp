// The watch tower on a remote router: through the relay's bridge to the simulator.

#include "tests/features/watchtower/watch_sim_fixture.h"
#include "tools/relaysim/api_router_backend.h"
#include "tools/relaysim/relay_sim.h"

namespace qm::watch_relay_tests {
namespace {

using namespace std::chrono_literals;

const QString kTunnel = QStringLiteral("10.8.0.7");

class WatchRelay : public test::WatchSim {
protected:
    void SetUp() override {
        start({});
        selected.mode = ChannelMode::remote;
        backend.route(kTunnel, QStringLiteral("127.0.0.1"), server->port());
        ASSERT_TRUE(relay.listen());
        channel->dispose();
        channel = std::make_shared<CommandExecutorService>(
            ChannelMode::remote, RouterCredentials{kTunnel, 0, test::kSimUser, test::kSimPassword}, relay.baseAddress(),
            false, CommandChannelSettings{.clock = &clock});
        sim::addSimConnections(router, 3, QStringLiteral("10.5.50.9:4000"));
    }

    // Runs the task over real loopback I/O. With `by`, once the router holds `rowsAsked`
    // connection reads the clock moves on by that much (the slow reply, or the deadline
    // before it); otherwise it stands still.
    void settle(QCoro::Task<> task, int rowsAsked = 0, std::chrono::milliseconds by = {}) {
        std::optional<bool> done;
        std::exception_ptr error;
        auto runner = test::detail::captureRun<void>(std::move(task), &done, &error);
        const auto asked = [&] { return server->countReceived(QStringLiteral("/ip/firewall/connection/print")); };
        if (by.count() > 0) {
            ASSERT_TRUE(test::spinUntil([&] { return done.has_value() || error || asked() >= rowsAsked; }, 60s));
            if (!done && !error) clock.advance(by);
        }
        EXPECT_TRUE(test::spinUntil([&] { return done.has_value() || error; }, 60s));
        if (error) std::rethrow_exception(error);
    }

    QStringList bridgeCommandsFrom(int first) const {
        QStringList out;
        for (int i = first; i < relay.calls().size(); ++i) out << relay.calls().at(i).command;
        return out;
    }

    void delayConnectionRows(std::chrono::milliseconds by) {
        sim::SimFault slow;
        slow.kind = sim::SimFault::Kind::Delay;
        slow.command = QStringLiteral("/ip/firewall/connection/print");
        slow.after = 1; // the count passes
        slow.delay = by;
        server->addFault(slow);
    }

    relaysim::ApiRouterBackend backend{clock, 120s};
    relaysim::RelaySim relay{backend};
};

TEST_F(WatchRelay, DeepCheckReadsFourListsWithAThirtySecondDeadline) {
    settle(watch->refresh());
    EXPECT_EQ(relay.executeRequests(), 16);
    ASSERT_TRUE(watch->deepCheckPending());
    EXPECT_FALSE(watch->tables()->connections.has_value());

    // Rows that take 25 s come in: longer than a local router's 20 s, within the remote 30 s.
    int from = relay.executeRequests();
    delayConnectionRows(25s);
    settle(watch->deepCheck(), 2, 25s);
    EXPECT_EQ(bridgeCommandsFrom(from),
              (QStringList{"/ip/firewall/mangle/print", "/system/resource/print", "/ip/firewall/connection/print",
                           "/ip/firewall/connection/print"}));
    ASSERT_TRUE(watch->tables()->connections.has_value());
    EXPECT_EQ(watch->tables()->connections->size(), 3);
    EXPECT_FALSE(watch->deepCheckPending());
    EXPECT_FALSE(watch->error().has_value());

    // 31 s is past the deadline: the connection rules are not checked, the rest stays.
    from = relay.executeRequests();
    delayConnectionRows(31s);
    settle(watch->deepCheck(), 4, 31s);
    EXPECT_EQ(bridgeCommandsFrom(from).size(), 4);
    EXPECT_FALSE(watch->tables()->connections.has_value());
    EXPECT_EQ(watch->tables()->note, WatchNote::readFailed);
    EXPECT_EQ(findingOf(WatchRule::possibleSharing).severity, WatchSeverity::notChecked);
    EXPECT_EQ(findingOf(WatchRule::hotspotOff).severity, WatchSeverity::clean);
}

} // namespace
} // namespace qm::watch_relay_tests
