#include "core/scripts/uplink_overlap.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qm;

namespace {

QVariantMap upRow(std::initializer_list<std::pair<const char*, QVariant>> fields) {
    QVariantMap m;
    for (const auto& [k, v] : fields) m.insert(QString::fromLatin1(k), v);
    return m;
}

QVariantMap upAddr(const char* address, const char* iface) {
    return upRow({{"address", address}, {"interface", iface}});
}

QVariantMap upDefault(const char* gateway) {
    return upRow({{"dst-address", "0.0.0.0/0"}, {"active", "true"}, {"gateway", gateway}});
}

} // namespace

TEST(UplinkOverlap, ModemRangesAgainstPlannedNetworks) {
    struct Case {
        const char* uplinkAddress;
        bool collides;
    };
    const Case cases[] = {
        {"192.168.100.7/24", true}, {"192.168.101.7/24", true}, {"192.168.102.7/24", false}, {"10.10.9.1/24", true},
        {"10.20.23.1/24", true},    {"10.20.24.1/24", false},   {"0.0.0.0/0", true},         {"bogus", false}};
    for (const Case& c : cases) {
        const WanRows addresses{upAddr(c.uplinkAddress, "ether1")};
        const auto found =
            uplinkOverlaps(addresses, {upDefault("192.168.100.1%ether1")}, plannedVlanNetworks(), {}, {});
        EXPECT_EQ(!found.isEmpty(), c.collides) << c.uplinkAddress;
    }
    const auto one =
        uplinkOverlaps({upAddr("192.168.100.7/24", "ether1")}, {upDefault("ether1")}, plannedVlanNetworks(), {}, {});
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.first().toString(),
              QStringLiteral("ether1 192.168.100.7/24 vs management 192.168.100.0/23 on vlan_mgmt"));
}

TEST(UplinkOverlap, NeverALine) {
    const WanRows interfaces{upRow({{"name", "l2tp1"}, {"type", "l2tp-out"}}),
                             upRow({{"name", "ether1"}, {"type", "ether"}})};
    for (const char* gw : {"quillmeade", "l2tp1", "<pppoe-bob>", "lo", "QM_Loopback"}) {
        const WanRows addresses{upAddr("10.10.9.1/24", gw)};
        EXPECT_TRUE(uplinkInterfaces(addresses, {upDefault(gw)}, {}, interfaces, {}).isEmpty()) << gw;
        EXPECT_TRUE(uplinkOverlaps(addresses, {upDefault(gw)}, plannedVlanNetworks(), interfaces, {}).isEmpty()) << gw;
    }
    EXPECT_EQ(uplinkInterfaces({}, {upDefault("ether1")}, {}, interfaces, {}), QStringList{"ether1"});
}

TEST(UplinkOverlap, NoRouteNoListsOnlyAlsoUplink) {
    const WanRows addresses{upAddr("192.168.100.7/24", "ether1")};
    EXPECT_TRUE(uplinkOverlaps(addresses, {}, plannedVlanNetworks(), {}, {}).isEmpty());
    EXPECT_EQ(uplinkOverlaps(addresses, {}, plannedVlanNetworks(), {}, {}, {QStringLiteral("ether1")}).size(), 1);
    QVariantMap wan = upRow({{"list", "WAN"}, {"interface", "ether1"}});
    EXPECT_EQ(uplinkOverlaps(addresses, {}, plannedVlanNetworks(), {}, {wan}).size(), 1);
    wan[QStringLiteral("dynamic")] = true;
    EXPECT_TRUE(uplinkOverlaps(addresses, {}, plannedVlanNetworks(), {}, {wan}).isEmpty());
}

TEST(UplinkOverlap, UplinkOnOwnInterface) {
    const QList<QmNetwork> nets = plannedVlanNetworks();
    const WanRows addresses{upAddr("10.10.10.254/22", "vlan_hotspot")};
    const WanRows routes{upDefault("10.10.10.1")};
    EXPECT_TRUE(uplinkOverlaps(addresses, routes, nets, {}, {}, {QStringLiteral("vlan_hotspot")}).isEmpty());
    EXPECT_EQ(uplinksOnQmInterfaces(addresses, routes, nets, {}, {}, {}), QStringList{"vlan_hotspot"});
    // A gateway inside the application's own network does not make it an uplink for the overlap.
    EXPECT_TRUE(uplinkOverlaps(addresses, routes, nets, {}, {}).isEmpty());
}

TEST(UplinkOverlap, DisabledAndInvalidAddressesAreSkipped) {
    QVariantMap a = upAddr("192.168.100.7/24", "ether1");
    a[QStringLiteral("invalid")] = QStringLiteral("yes");
    QVariantMap b = upAddr("10.10.9.1/24", "ether1");
    b[QStringLiteral("disabled")] = true;
    EXPECT_TRUE(uplinkOverlaps({a, b}, {upDefault("ether1")}, plannedVlanNetworks(), {}, {}).isEmpty());
}

TEST(UplinkNetworks, NetworksOnTheRouter) {
    const WanRows addresses{upAddr("10.10.10.254/22", "hs-bridge"),  upAddr("10.10.10.254/22", "hs-bridge"),
                            upAddr("10.20.20.254/22", "vlan_pppoe"), upAddr("192.168.100.254/23", "vlan_mgmt"),
                            upAddr("192.168.77.1/24", "free"),       upAddr("172.20.0.33/28", "vlan_rent_e5"),
                            upAddr("192.168.1.5/24", "ether1"),      upAddr("x", "vlan_mgmt")};
    const auto nets = qmNetworksOn(addresses, {upRow({{"interface", "hs-bridge"}}), upRow({{"interface", ""}})});
    QStringList texts;
    for (const auto& n : nets) texts << n.toString();
    EXPECT_EQ(texts, (QStringList{"hotspot 10.10.8.0/22 on hs-bridge", "pppoe 10.20.20.0/22 on vlan_pppoe",
                                  "management 192.168.100.0/23 on vlan_mgmt", "management 192.168.77.0/24 on free",
                                  "rented 172.20.0.32/28 on vlan_rent_e5"}));
}

TEST(UplinkNetworks, MigrationPlanNetworks) {
    VlanMigrationPlan plan;
    plan.hotspotBridge = QStringLiteral("bridge-hs");
    plan.secondaryBridge = QStringLiteral("bridge-lan");
    plan.secondaryAddress = QStringLiteral("192.168.100.254/24");
    auto texts = [](const QList<QmNetwork>& nets) {
        QStringList out;
        for (const auto& n : nets) out << n.toString();
        return out;
    };
    EXPECT_EQ(texts(plannedMigrationNetworks(plan, QStringLiteral("10.5.50.1/24"))),
              (QStringList{"hotspot 10.5.50.0/24 on bridge-hs", "management 192.168.100.0/23 on bridge-lan",
                           "pppoe 10.20.20.0/22 on vlan_pppoe"}));
    plan.secondaryAddress = QStringLiteral("192.168.88.1/24");
    EXPECT_EQ(texts(plannedMigrationNetworks(plan, std::nullopt)),
              (QStringList{"management 192.168.88.0/24 on bridge-lan", "pppoe 10.20.20.0/22 on vlan_pppoe"}));
    plan.secondaryBridge.reset();
    plan.secondaryAddress.reset();
    EXPECT_EQ(texts(plannedMigrationNetworks(plan, QStringLiteral("junk"))),
              (QStringList{"management 192.168.100.0/23 on vlan_mgmt", "pppoe 10.20.20.0/22 on vlan_pppoe"}));
}

TEST(UplinkNetworks, SuggestedRange) {
    EXPECT_EQ(uplinkSuggestedRange(plannedVlanNetworks()), QStringLiteral("192.168.1.0/24"));
    EXPECT_EQ(uplinkSuggestedRange({QmNetwork{"x", QmNetworkKind::rented, "192.168.1.0/24"}}),
              QStringLiteral("192.168.0.0/24"));
    EXPECT_EQ(uplinkSuggestedRange({QmNetwork{"x", QmNetworkKind::rented, "192.168.0.0/16"}}),
              QStringLiteral("172.16.0.0/24"));
    EXPECT_EQ(uplinkSuggestedRange({QmNetwork{"x", QmNetworkKind::rented, "0.0.0.0/0"}}),
              QStringLiteral("192.168.1.0/24"));
}

TEST(UplinkTables, ReadInOrderAndAFailedReadEndsTheReading) {
    QList<QStringList> sent;
    const UplinkTableRead read = [&sent](QStringList words) -> QCoro::Task<WanRows> {
        sent << words;
        if (words.value(0) == QLatin1String("/ip/address/print")) co_return WanRows{upAddr("1.1.1.1/32", "a")};
        if (words.value(0) == QLatin1String("/ip/hotspot/print")) co_return WanRows{upRow({{"interface", "h"}})};
        co_return WanRows{};
    };
    const UplinkTables t = test::run(readUplinkTables(read));
    EXPECT_EQ(sent, (QList<QStringList>{{"/ip/address/print"},
                                        {"/ip/route/print", "?dst-address=0.0.0.0/0"},
                                        {"/interface/list/member/print"},
                                        {"/interface/print", "=.proplist=name,type"},
                                        {"/ip/hotspot/print"}}));
    EXPECT_EQ(t.addresses.size(), 1);
    EXPECT_EQ(t.hotspots.size(), 1);

    sent.clear();
    const UplinkTableRead refused = [&sent](QStringList words) -> QCoro::Task<WanRows> {
        sent << words;
        if (words.value(0) == QLatin1String("/interface/list/member/print")) throw std::runtime_error("refused");
        co_return WanRows{};
    };
    EXPECT_THROW(test::run(readUplinkTables(refused)), std::runtime_error);
    EXPECT_EQ(sent.size(), 3) << "nothing is read after the failed read";
}
