// The per-router flags' remote readiness over a simulated router: the real
// tunnel check of the selected router decides it.
#include "core/services/enrolment/router_tunnel.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/services/router/router_repository.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/viewmodel/router_flag_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_system.h"

#include <gtest/gtest.h>

namespace qm::remote_ready_sim_tests {
namespace {

test::FixedConnectivity readyOnline{true};
test::FixedInterfaces readyNoInterfaces;

class RemoteReadySim : public ::testing::Test {
protected:
    void SetUp() override {
        sim::applyFactoryPreset(router);
        sim::defineSystemMenus(router);
        server = std::make_unique<sim::RouterSimServer>(router, clock);
        server->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
        ASSERT_TRUE(server->listen());
        RouterSessionSeams seams;
        seams.clock = &clock;
        seams.apiPort = server->port();
        seams.deviceCopy = copy;
        seams.connectivity = &readyOnline;
        seams.interfaces = &readyNoInterfaces;
        seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
        vm = std::make_unique<RouterViewModel>(repo, std::move(seams));
        const QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("shop1")},
                            {QStringLiteral("name"), QStringLiteral("Front")},
                            {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                            {QStringLiteral("username"), QStringLiteral("admin")},
                            {QStringLiteral("password"), QStringLiteral("secret")},
                            {QStringLiteral("serial_number"), QStringLiteral("ABCD-1234_488F5A010203")},
                            {QStringLiteral("allowed_ip"), QStringLiteral("10.0.2.9/32")},
                            {QStringLiteral("private_key"), kPrivateKey},
                            {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), m);
        auto out = test::capture(vm->session().selectRouter(
            RouterModel::fromMap(QStringLiteral("r1"), m, clock.now()).copyWith({.mode = ChannelMode::local})));
        ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
        ASSERT_TRUE(out->value.value_or(false)) << out->errorText().toStdString();
        sale = std::make_unique<SaleTrackingViewModel>(*vm, cloud.documents(), clock);
        traffic = std::make_unique<TrafficTrackingViewModel>(*vm, cloud.documents(), clock);
    }
    void TearDown() override {
        sale.reset();
        traffic.reset();
        vm.reset();
        server.reset();
    }

    // The tunnel end as the add flow builds it.
    void buildTunnel() {
        auto channel = vm->channel();
        ASSERT_TRUE(channel);
        EnrolmentSettings settings;
        settings.relayTunnelEndpoint = QStringLiteral("127.0.0.1");
        RouterTunnel tunnel(routerCommandsOf(*channel), settings);
        auto out = test::capture(
            tunnel.build({kPrivateKey, QStringLiteral("10.0.2.9/32"), {}}, QStringLiteral("10.0.2.9/21")));
        ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
        ASSERT_FALSE(out->error) << out->errorText().toStdString();
    }
    std::optional<bool> ready(RouterFlagViewModel& flag) {
        auto out = test::capture(flag.checkRemoteReady());
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }));
        return flag.remoteReady();
    }

    static inline const QString kPrivateKey = QStringLiteral("YNk0ncwGsPQd6IQmIrKtunbhxEwTHoC8c03UJ2oGoWM=");
    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("shop1")); }};
    std::shared_ptr<test::MemoryDeviceCopy> copy = std::make_shared<test::MemoryDeviceCopy>();
    std::unique_ptr<RouterViewModel> vm;
    std::unique_ptr<SaleTrackingViewModel> sale;
    std::unique_ptr<TrafficTrackingViewModel> traffic;
};

} // namespace

// A reset router has no tunnel end: not ready, and the check names every part.
// Once the tunnel is built both flags count it ready; a peer switched off makes
// it not ready again.
TEST_F(RemoteReadySim, TheTunnelOfTheSelectedRouterDecidesRemoteReadiness) {
    auto findings = test::capture(vm->checkWireGuard());
    ASSERT_TRUE(test::spinUntil([&] { return findings->done; }));
    EXPECT_EQ(findings->value.value_or(QStringList()),
              (QStringList{QStringLiteral("interface missing"), QStringLiteral("address missing"),
                           QStringLiteral("peer missing"), QStringLiteral("nat missing")}));
    EXPECT_EQ(ready(*sale), false);

    ASSERT_NO_FATAL_FAILURE(buildTunnel());
    EXPECT_EQ(ready(*sale), true);
    EXPECT_EQ(ready(*traffic), true);

    const auto peer = router.items(QStringLiteral("/interface/wireguard/peers")).value(0);
    router.updateItem(QStringLiteral("/interface/wireguard/peers"), peer.value(QStringLiteral(".id")),
                      {{QStringLiteral("disabled"), QStringLiteral("true")}});
    EXPECT_EQ(ready(*sale), false);
}

} // namespace qm::remote_ready_sim_tests
