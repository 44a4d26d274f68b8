#include "core/utils/clock.h"
#include "tests/support/fake_clock.h"
#include "core/routeros/remote_command_executor.h"
#include "core/routeros/router_error_text.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/relaysim/api_router_backend.h"
#include "tools/relaysim/relay_sim.h"
#include "tools/routersim/sim_server.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

class RelayToRouterSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.setCredentials(QStringLiteral("admin"), QStringLiteral("pw"));
        router.defineMenu(QStringLiteral("/ip/hotspot/user"));
        ASSERT_TRUE(server.listen());
        backend.route(QStringLiteral("10.8.0.7"), QStringLiteral("127.0.0.1"), server.port());
        ASSERT_TRUE(relay.listen());
    }
    std::shared_ptr<test::TaskOutcome<RouterRows>> exec(const QString& tunnel, const QString& password,
                                                        QStringList words) {
        executors.push_back(
            makeRemoteCommandExecutor(relay.baseAddress(), {tunnel, 0, QStringLiteral("admin"), password}, clock));
        auto out = test::capture(executors.back()->execute(std::move(words), 30s));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }));
        return out;
    }

    FakeClock clock;
    sim::SimRouter router;
    sim::RouterSimServer server{router, clock};
    relaysim::ApiRouterBackend backend{clock};
    relaysim::RelaySim relay{backend};
    std::vector<std::unique_ptr<CommandExecutor>> executors;
};

} // namespace

TEST_F(RelayToRouterSimTest, CommandsReachTheSimulatedRouterOverItsApiPort) {
    const auto out = exec(QStringLiteral("10.8.0.7"), QStringLiteral("pw"), {QStringLiteral("/system/identity/print")});
    ASSERT_FALSE(out->error) << out->errorText().toStdString();
    ASSERT_EQ(out->value->size(), 1);
    EXPECT_EQ(rowText(out->value->first(), QStringLiteral("name")), "MikroTik");
    EXPECT_EQ(server.successfulLogins(), 1);

    const auto added = exec(QStringLiteral("10.8.0.7"), QStringLiteral("pw"),
                            {QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=v1")});
    ASSERT_TRUE(added->value) << added->errorText().toStdString();
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).size(), 1);
}

TEST_F(RelayToRouterSimTest, RouterFailuresArriveAsTheThreeKinds) {
    const auto wrong =
        exec(QStringLiteral("10.8.0.7"), QStringLiteral("nope"), {QStringLiteral("/system/identity/print")});
    EXPECT_TRUE(wrong->failedWith<RouterAuthException>()) << wrong->errorText().toStdString();
    EXPECT_EQ(classifyRemoteLoginError(wrong->error), RouterLoginFailure::wrongPassword);

    const auto offline =
        exec(QStringLiteral("10.8.0.99"), QStringLiteral("pw"), {QStringLiteral("/system/identity/print")});
    EXPECT_TRUE(offline->failedWith<RouterUnreachableException>());
    EXPECT_EQ(classifyRemoteLoginError(offline->error), RouterLoginFailure::routerOffline);

    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("v1")}});
    const auto dup = exec(QStringLiteral("10.8.0.7"), QStringLiteral("pw"),
                          {QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=v1")});
    EXPECT_TRUE(dup->errorText().startsWith(QLatin1String("Remote command failed: RosException: ")))
        << dup->errorText().toStdString();
    EXPECT_FALSE(dup->errorText().contains(QLatin1String("!trap")));
    EXPECT_EQ(relay.executeRequests(), 3);
}
