/*
 * Starts the home view model against a simulated router and checks when it removes retired
 * firewall rules and which VPN state it then reports. The fixture serves the simulator over a
 * channel and gives the view model a factory that builds the firewall service on that channel. The
 * sweep test plants a retired rule straight in the router's tables, runs init, and reads the same
 * tables to see whether the rule is gone.
 */
#include "features/home/service/hotspot_vpn_firewall.h"
#include "core/services/prefs/shared_prefs_service.h"

#include "core/routeros/check_reads.h"
#include "core/services/enforcement/hotspot_firewall_service.h"
#include "tests/features/auth/auth_test_fixture.h"
#include "tests/support/sim_channel.h"
#include "tests/support/cloud/test_cloud.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_routes.h"

namespace qm::hotspot_vpn_firewall_tests {
using qm::authtest::run;

namespace {

// Stands in for the shop's router selection. The id is a public field so that a test can switch
// routers between two starts.
class SimShopRouter : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override { co_return true; }
    QCoro::Task<> clearSelectedRouter() override { co_return; }
    bool hasChannel() const override { return true; }
    QString selectedRouterId() const override { return id; }
    std::optional<QString> selectedRouterShopName() const override { return std::nullopt; }
    QString id = QStringLiteral("r1");
};

// The dashboard start over the real firewall service on the simulator.
class HotspotVpnFirewallTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
        mem->memoryDocuments().serverSet(QStringLiteral("shops/S"),
                                         {{QStringLiteral("name"), QStringLiteral("Shop S")}});
        run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        sim::applyFactoryPreset(router);
        // Its internet line, which the uplink list QM_WAN is filled from.
        sim::addSimRoute(router, {.gateway = QStringLiteral("192.0.2.1"), .interface = QStringLiteral("ether1")});
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                       {QStringLiteral("interface"), QStringLiteral("bridge")}});
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, true);
        // The id is read each time the factory runs, so a later change of shopRouter.id reaches
        // the next service built. The channel stays the same one.
        home.firewallFactory = [this] {
            return std::make_unique<HotspotVpnFirewall>(
                BoundRouter(shopRouter.id, QStringLiteral("Front"), ChannelMode::local, channel));
        };
        home.can = [](const QString& w) { return w == QLatin1String("router.admin"); };
        // The current rule set goes onto the router directly, without the view model, so the first
        // start already has rules to audit.
        HotspotFirewallService fw(routerCommandsOf(*channel));
        run(fw.apply(false));
    }
    void TearDown() override {
        channel->dispose();
        AuthFixtureBase::TearDown();
    }
    void addRetired() {
        router.addItem(QStringLiteral("/ip/firewall/filter"),
                       {{QStringLiteral("comment"), QStringLiteral("Block VPN UDP [qm-fw-v2]")}});
    }
    bool retiredOnRouter() const {
        return router
            .findItem(QStringLiteral("/ip/firewall/filter"), QStringLiteral("comment"),
                      QStringLiteral("Block VPN UDP [qm-fw-v2]"))
            .has_value();
    }

    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    SimShopRouter shopRouter;
    // Declared after shopRouter because members are built in declaration order and destroyed in
    // reverse, and this one is built from it.
    HomeViewModel home{shopRouter, clock, SharedPrefsService::shared(), testCloud};
};

TEST_F(HotspotVpnFirewallTest, TheStartSweepsRetiredRulesOnceARouter) {
    addRetired();
    run(home.init());
    EXPECT_FALSE(retiredOnRouter());
    EXPECT_EQ(home.vpnState(), VpnState::Secure);
    ASSERT_TRUE(home.lastFirewallAudit());
    EXPECT_EQ(home.lastFirewallAudit()->present, 14);
    EXPECT_EQ(home.lastFirewallAudit()->retired, 0);

    // The same rule comes back under an id that was already swept. It stays this time, and the
    // audit reports the router as vulnerable.
    addRetired();
    run(home.init(true));
    EXPECT_TRUE(retiredOnRouter()) << "once a router";
    EXPECT_EQ(home.vpnState(), VpnState::Vulnerable);

    // Only the id changes. The simulator and its leftover rule are the same, so the sweep that
    // follows shows that the once-only memory is kept by router id.
    shopRouter.id = QStringLiteral("r2");
    run(home.init(true));
    EXPECT_FALSE(retiredOnRouter());
}

TEST_F(HotspotVpnFirewallTest, NoChannelIsNotReady) {
    HotspotVpnFirewall none(std::nullopt);
    const VpnAudit a = run(none.audit());
    EXPECT_EQ(a.errorText, std::optional<QString>(QStringLiteral("Router not ready yet")));
    EXPECT_FALSE(a.secure);
}

} // namespace
} // namespace qm::hotspot_vpn_firewall_tests
