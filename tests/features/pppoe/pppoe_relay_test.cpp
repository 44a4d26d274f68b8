// The PPPoE pages on a remote router: every read and write goes through the
// relay's bridge to the simulator, whose full prints leave the comments out.
#include "core/services/membership/shop_permission.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "tests/features/pppoe/listed_pppoe_sales.h"
#include "tests/features/pppoe/pinned_router.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"
#include "tools/relaysim/api_router_backend.h"
#include "tools/relaysim/relay_sim.h"
#include "tools/routersim/sim_script_env.h"

#include <gtest/gtest.h>

namespace qm::pppoe_relay_test {
namespace {

using namespace std::chrono_literals;

const QString kTunnel = QStringLiteral("10.8.0.9");

class PppoeRelay : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* m :
             {"/ppp/profile", "/ppp/secret", "/ppp/active", "/ip/address", "/system/script/environment"})
            router.defineMenu(QString::fromLatin1(m));
        router.addItem(
            QStringLiteral("/ppp/profile"),
            {{"name", "Home 10M"}, {"rate-limit", "10M/10M"}, {"comment", "qm|k:plan|price:15000|cycle:1m|dl:1000"}});
        router.addItem(QStringLiteral("/ppp/secret"),
                       {{"name", "meter"},
                        {"profile", "Home 10M"},
                        {"comment", "qm|k:sub|st:active|exp:2026-04-20|dl:1000|used:790"}});
        router.addItem(QStringLiteral("/ppp/active"), {{"name", "meter"}, {"address", "10.20.21.9"}});
        router.addItem(QStringLiteral("/ip/address"),
                       {{"address", "10.20.20.254/22"}, {"interface", "vlan_pppoe"}, {"network", "10.20.20.0"}});
        // Some builds and relays give full prints without comments.
        sim::leaveCommentOutOfFullPrint(router);
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        backend.route(kTunnel, QStringLiteral("127.0.0.1"), server->port());
        ASSERT_TRUE(relay.listen());
        channel = std::make_shared<CommandExecutorService>(
            ChannelMode::remote, RouterCredentials{kTunnel, 0, test::kSimUser, test::kSimPassword}, relay.baseAddress(),
            false, CommandChannelSettings{.clock = &clock});
    }
    void TearDown() override { channel->dispose(); }

    QStringList bridged(const QString& prefix) const {
        QStringList out;
        for (const relaysim::BridgeCall& c : relay.calls())
            if (c.command.startsWith(prefix)) out << c.command;
        return out;
    }

    FakeClock clock{QDateTime(QDate(2026, 4, 1), QTime(10, 0))};
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    relaysim::ApiRouterBackend backend{clock, 120s};
    relaysim::RelaySim relay{backend};
    std::shared_ptr<CommandExecutorService> channel;
};

TEST_F(PppoeRelay, ThePagesReadAndWriteThroughTheRelay) {
    PppoePlanDeps planDeps;
    planDeps.bind = test::pinnedRouter(channel);
    planDeps.can = [](ShopPermission) { return true; };
    planDeps.dnsServers = [] { return QStringLiteral("127.0.0.53"); };
    PppoePlanViewModel plans(planDeps);
    test::run(plans.refresh());
    ASSERT_FALSE(plans.error().has_value()) << plans.error()->toStdString();
    ASSERT_EQ(plans.sellable().size(), 1);
    EXPECT_EQ(plans.sellable().first().name, "Home 10M") << "the plan's terms come from its comment";

    test::ListedPppoeSales sales;
    PppoeSubscriberDeps deps;
    deps.bind = test::pinnedRouter(channel);
    deps.today = [] { return QDate(2026, 4, 1); };
    deps.clock = &clock;
    deps.sales = &sales;
    deps.can = [](ShopPermission) { return true; };
    PppoeSubscriberViewModel subscribers(deps);
    test::run(subscribers.refresh());
    ASSERT_FALSE(subscribers.error().has_value()) << subscribers.error()->toStdString();
    ASSERT_EQ(subscribers.subscribers().size(), 1);
    const PppoeSubscriber meter = subscribers.subscribers().first();
    EXPECT_EQ(meter.username, "meter");
    EXPECT_EQ(meter.expiry(), QDate(2026, 4, 20));
    EXPECT_EQ(subscribers.sessions().size(), 1);
    EXPECT_FALSE(bridged(QStringLiteral("/ppp/secret/print")).isEmpty());
    EXPECT_FALSE(bridged(QStringLiteral("/ppp/active/print")).isEmpty());

    // A write goes the same way and reads back over it.
    ASSERT_TRUE(test::run(
        subscribers.create(QStringLiteral("flat9"), QStringLiteral("pw1234"), plans.sellable().first(), {}, {}, {})))
        << subscribers.error().value_or("").toStdString();
    EXPECT_EQ(bridged(QStringLiteral("/ppp/secret/add")), QStringList{"/ppp/secret/add"});
    const auto added = router.findItem(QStringLiteral("/ppp/secret"), QStringLiteral("name"), QStringLiteral("flat9"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->value(QStringLiteral("comment")), "qm|k:sub|st:active|exp:2026-05-01|dl:1000|used:0");
    EXPECT_EQ(subscribers.subscribers().size(), 2);
    ASSERT_EQ(sales.sales.size(), 1);
    EXPECT_EQ(sales.sales.first().amount, 15000);
    EXPECT_EQ(server->countReceived(QStringLiteral("/ppp/secret/add")), 1);
}

} // namespace
} // namespace qm::pppoe_relay_test
