// The network map's scan on the simulated router.
#include "features/network/model/topology_node_key.h"
#include "features/network/viewmodel/topology_view_model.h"
#include "tests/features/settings/clock_test_fixture.h"
#include "tools/routersim/sim_hotspot_servers.h"

namespace qm::topologytest {
namespace {

// Checks the map's node keys and the scan that fills the topology view model from a simulated
// router. The key test needs no router; the others share a fixture whose SetUp gives the router
// its interfaces and whose helpers add rows for hotspot users, bridge hosts and neighbours. scan()
// builds the session and the model on its first call, then waits for a fetch; later calls fetch
// again into the same model. Rows and faults must therefore be in place before the scan that is to
// meet them, and results are read from the model afterwards.
TEST(TopologyNodeKeys, KeysOfPortsAndAccessPoints) {
    struct Case {
        const char* key;
        bool valid;
    };
    // An access point key takes twelve upper-case hex digits, so ten digits or lower case fail. A
    // port key needs something after the dash and takes no raw slash, but its escaped form passes.
    for (const Case& c : {Case{"gateway", true}, Case{"ap-0011AABBCCDD", true}, Case{"ap-0011aabbccdd", false},
                          Case{"ap-0011AABBCC", false}, Case{"port-ether2", true}, Case{"port-", false},
                          Case{"port-a/b", false}, Case{"port-_u002F", true}, Case{"gw", false}})
        EXPECT_EQ(TopologyNodeKey::isValid(QString::fromLatin1(c.key)), c.valid) << c.key;
    // Escapes are _u and four hex digits: slash is 002F, space 0020. The underscore is escaped as
    // well (005F), so a literal _u002F in a name can't be confused with an escaped slash.
    EXPECT_EQ(TopologyNodeKey::sanitise(QStringLiteral("sfp/1 a_b.c-d")),
              QStringLiteral("sfp_u002F1_u0020a_u005Fb.c-d"));
    // Trimming and lower-casing give one key to differing spellings of a port; a name that is
    // blank after trimming gives no key.
    EXPECT_EQ(TopologyNodeKey::forPort(QStringLiteral("  Ether2 ")), QStringLiteral("port-ether2"));
    EXPECT_EQ(TopologyNodeKey::forPort(QStringLiteral("  ")), std::nullopt);
    // The MAC loses its colons and goes to upper case, which is the form isValid accepts. Text
    // that is no MAC yields no key.
    EXPECT_EQ(TopologyNodeKey::forAccessPoint(QStringLiteral("00:11:aa:bb:cc:dd")), QStringLiteral("ap-0011AABBCCDD"));
    EXPECT_EQ(TopologyNodeKey::forAccessPoint(QStringLiteral("cap-lobby")), std::nullopt);
    EXPECT_EQ(TopologyNodeKey::defaultIconFor(QStringLiteral("gateway")), QStringLiteral("router"));
    EXPECT_EQ(TopologyNodeKey::defaultIconFor(QStringLiteral("ap-0011AABBCCDD")), QStringLiteral("wifi"));
    EXPECT_EQ(TopologyNodeKey::defaultIconFor(QStringLiteral("port-ether2")), QStringLiteral("ethernet"));
}

class TopologyScanTest : public clocktest::ClockScreenFixture {
protected:
    void SetUp() override {
        // The base goes first, because the lines below already use sim.
        ClockScreenFixture::SetUp();
        sim::SimRouter& r = sim->router;
        sim::installPingRows(r);
        struct Port {
            const char* name;
            const char* running;
        };
        // Just ether2 and ether10 should survive the scan. ETHER1 tests that case is ignored,
        // ether11 is not running, and ether10 shows that ether1 is not matched as a prefix.
        for (const Port& p :
             {Port{"ether1", "true"}, Port{"ether2", "true"}, Port{"WAN2", "true"}, Port{"ether5-uplink", "true"},
              Port{"ETHER1", "true"}, Port{"ether10", "true"}, Port{"ether11", "false"}})
            r.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QString::fromLatin1(p.name)},
                                                     {QStringLiteral("type"), QStringLiteral("ether")},
                                                     {QStringLiteral("running"), QString::fromLatin1(p.running)}});
        // Running, but of type bridge, so it must not appear among the LAN ports.
        r.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QStringLiteral("QM_Bridge")},
                                                 {QStringLiteral("type"), QStringLiteral("bridge")},
                                                 {QStringLiteral("running"), QStringLiteral("true")}});
        for (const char* path : {"/ip/hotspot/active", "/interface/bridge/host", "/ip/neighbor"})
            r.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QString(), {}});
    }
    void TearDown() override {
        // The model holds the router selection and a pointer to the fixture's clock, so it goes
        // before the base takes those down.
        map.reset();
        ClockScreenFixture::TearDown();
    }
    void scan() {
        if (!map) {
            makeSession(QStringLiteral("r1"));
            // The router is selected before the model is built on that selection, so the first
            // fetch has a router to read.
            ASSERT_TRUE(select(QStringLiteral("r1")));
            TopologyViewModelDeps deps;
            deps.probeAddress = [] { return QStringLiteral("127.0.0.1"); };
            deps.cloud.clock = &clock;
            deps.scanNow = false;
            map = std::make_unique<TopologyViewModel>(routerVm->selection(), std::move(deps));
        }
        awaitVoid(map->fetchTopology());
    }
    void active(const QString& mac, const QString& iface) {
        sim->router.addItem(QStringLiteral("/ip/hotspot/active"),
                            {{QStringLiteral("mac-address"), mac}, {QStringLiteral("interface"), iface}});
    }
    void host(const QString& mac, const QString& port) {
        sim->router.addItem(QStringLiteral("/interface/bridge/host"),
                            {{QStringLiteral("mac-address"), mac}, {QStringLiteral("on-interface"), port}});
    }
    void neighbour(const QString& iface, const QString& identity, const QString& mac) {
        sim->router.addItem(QStringLiteral("/ip/neighbor"), {{QStringLiteral("interface"), iface},
                                                             {QStringLiteral("identity"), identity},
                                                             {QStringLiteral("mac-address"), mac}});
    }
    // Null until the first scan().
    std::unique_ptr<TopologyViewModel> map;
};

TEST_F(TopologyScanTest, OnlyRunningLanPortsAreShown) {
    scan();
    QStringList names;
    for (const QVariantMap& p : map->lanPorts()) names << p.value(QStringLiteral("name")).toString();
    // The order is also checked: a plain text sort would put ether10 before ether2.
    EXPECT_EQ(names, (QStringList{QStringLiteral("ether2"), QStringLiteral("ether10")}));
    EXPECT_EQ(map->lanPorts()[1].value(QStringLiteral("nodeKey")).toString(), QStringLiteral("port-ether10"));
    EXPECT_TRUE(map->internetUp());
    EXPECT_EQ(map->modelLabel(), QStringLiteral("hAP ac2"));
    EXPECT_FALSE(map->loading());
    EXPECT_EQ(map->scanStep(), TopologyViewModel::kScanSteps);
}

TEST_F(TopologyScanTest, UsersFollowTheBridgeHostTableFirstAndAccessPointsAreUnique) {
    // Lower case here and upper case in the host row: the two must still match, which moves this
    // user from vlan_hotspot to ether2.
    active(QStringLiteral("aa:00:00:00:00:01"), QStringLiteral("vlan_hotspot"));
    // This MAC has no host row, so the user counts on the interface of its own row.
    active(QStringLiteral("AA:00:00:00:00:02"), QStringLiteral("vlan_hotspot"));
    // A row without a MAC is not counted; otherwise vlan_hotspot would show 2.
    active(QString(), QStringLiteral("vlan_hotspot"));
    host(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("Ether2"));
    neighbour(QStringLiteral("ether2"), QStringLiteral("Lobby AP"), QStringLiteral("00:11:AA:BB:CC:DD"));
    neighbour(QStringLiteral("ether2"), QStringLiteral("Lobby AP again"), QStringLiteral("00:11:AA:BB:CC:DD"));
    neighbour(QStringLiteral("ether10"), QStringLiteral("Lobby AP"), QStringLiteral("00:11:AA:BB:CC:DD"));
    neighbour(QStringLiteral("ether10"), QString(), QStringLiteral("00:11:AA:BB:CC:EE"));
    scan();
    EXPECT_EQ(map->usersByPort().value(QStringLiteral("ether2")), 1);
    EXPECT_EQ(map->usersByPort().value(QStringLiteral("vlan_hotspot")), 1);
    ASSERT_EQ(map->accessPointsByPort().value(QStringLiteral("ether2")).size(), 1);
    const QVariantMap ap = map->accessPointsByPort().value(QStringLiteral("ether2")).first();
    // The second ether2 row has the same MAC, so the first row's identity stays.
    EXPECT_EQ(ap.value(QStringLiteral("originalName")).toString(), QStringLiteral("Lobby AP"));
    EXPECT_EQ(ap.value(QStringLiteral("nodeKey")).toString(), QStringLiteral("ap-0011AABBCCDD"));
    EXPECT_EQ(map->accessPointsByPort().value(QStringLiteral("ether10")).size(), 1);
}

TEST_F(TopologyScanTest, TheLastPingRowDecidesAndAFailedBoardReadEndsTheScan) {
    // Called again after SetUp, now with false, so that this scan finds the internet down.
    sim::installPingRows(sim->router, false);
    scan();
    EXPECT_FALSE(map->internetUp());
    // Added after a good scan, so the model already holds two ports when the board read fails.
    sim::SimFault trap;
    trap.kind = sim::SimFault::Kind::Trap;
    trap.command = QStringLiteral("/system/resource/print");
    sim->server->addFault(trap);
    scan();
    EXPECT_EQ(map->modelLabel(), QStringLiteral("Error fetching data"));
    EXPECT_FALSE(map->loading());
    // The ports of the earlier scan stay.
    EXPECT_EQ(map->lanPorts().size(), 2);
}

} // namespace
} // namespace qm::topologytest
