// The per-router flags' remote readiness over a simulated router: the real
// tunnel check of the selected router decides it.
#include "core/services/enrolment/router_tunnel.h"
#include "tests/support/router_faces.h"
#include "core/services/relay/enrolment_settings.h"
#include "features/settings/api/router_flag_view_model.h"
#include "tests/support/selected_reset_router.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"

#include <gtest/gtest.h>

namespace qm::remote_ready_sim_tests {
namespace {

class RemoteReadySim : public test::SelectedResetRouter {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(selectResetRouter({{QStringLiteral("allowed_ip"), QStringLiteral("10.0.2.9/32")},
                                                   {QStringLiteral("private_key"), kPrivateKey}}));
        sale = std::make_unique<SaleTrackingViewModel>(qm::test::flagFacesOf(*vm), cloud.documents(), clock);
        traffic = std::make_unique<TrafficTrackingViewModel>(qm::test::flagFacesOf(*vm), cloud.documents(), clock);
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
