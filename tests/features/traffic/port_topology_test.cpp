// The bridge and VLAN layout and the live card's groups.

#include "features/traffic/model/port_topology.h"

#include <gtest/gtest.h>

namespace qm::port_topology_tests {
namespace {

// Tests how bridge ports are matched to VLANs and how speeds are then arranged into the live
// card's groups. Small builders make router rows, parseTopology turns them into a PortTopology,
// and layoutSpeeds combines that with a list of PortSpeed values. shape() flattens the groups into
// short texts, so a whole layout is compared in one assertion. The tests share no state; each
// builds its own topology.
RouterRow port(const char* iface, const char* bridge, const char* pvid) {
    return RouterRow{{"interface", iface}, {"bridge", bridge}, {"pvid", pvid}};
}
RouterRow vlan(const char* name, int id, const char* iface) {
    return RouterRow{{"name", name}, {"vlan-id", QString::number(id)}, {"interface", iface}};
}
RouterRow bridgeVlan(const char* bridge, const char* ids, const char* tagged, const char* untagged) {
    return RouterRow{{"bridge", bridge}, {"vlan-ids", ids}, {"tagged", tagged}, {"current-untagged", untagged}};
}
// The values go to PortSpeed by position, so reordering its fields would change what these rows
// mean.
PortSpeed speed(const char* name, const char* type, double rx = 0, bool wan = false) {
    return PortSpeed{QString::fromLatin1(name), rx, 0, true, QString::fromLatin1(type), wan};
}

// Writes a head with its members in brackets and a star for the LAN side, as in
// vlan10[ether2,ether3]*. Group order and member order are both kept, so both are tested.
QStringList shape(const QList<LiveGroup>& groups) {
    QStringList out;
    for (const auto& g : groups) {
        QString line = g.head.name;
        if (!g.members.isEmpty()) {
            QStringList m;
            for (const auto& s : g.members) m.append(s.name);
            line += QLatin1Char('[') + m.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        if (g.lanSide) line += QLatin1Char('*');
        out.append(line);
    }
    return out;
}

TEST(PortTopology, PortsGoUnderTheirVlanByPvidOrTheBridgeVlanTable) {
    struct Case {
        const char* what;
        RouterRows ports, vlans, table;
        QString head;
        bool wantsTable;
    };
    // The PVID is tried first; with PVID 1 and no VLAN 1, the table decides. ether3 tagged in both
    // 10 and 20 has no single answer and stays under br1, but when vlan20 has no interface, the
    // hit on 10 stands alone. In the fourth case VLAN 20 wins by its untagged entry. In the last,
    // vlan10 sits on br2 and is no candidate for a port of br1.
    const std::vector<Case> cases = {
        {"the PVID names a VLAN on the bridge", {port("ether2", "br1", "10")}, {vlan("vlan10", 10, "br1")}, {},
         QStringLiteral("vlan10"), false},
        {"two tagged hits: the bridge",
         {port("ether3", "br1", "1")},
         {vlan("vlan10", 10, "br1"), vlan("vlan20", 20, "br1")},
         {bridgeVlan("br1", "10,20", "ether3", "")},
         QStringLiteral("br1"),
         true},
        {"one tagged hit: that VLAN",
         {port("ether3", "br1", "1")},
         {vlan("vlan10", 10, "br1")},
         {bridgeVlan("br1", "10,20", "ether3", "")},
         QStringLiteral("vlan10"),
         true},
        {"an untagged hit wins over tagged ones",
         {port("ether3", "br1", "1")},
         {vlan("vlan10", 10, "br1"), vlan("vlan20", 20, "br1")},
         {bridgeVlan("br1", "10", "ether3", ""), bridgeVlan("br1", "20", "", "ether3")},
         QStringLiteral("vlan20"),
         true},
        {"no VLANs on the bridge", {port("ether4", "br1", "")}, {vlan("vlan10", 10, "br2")}, {},
         QStringLiteral("br1"), false},
    };
    for (const auto& c : cases) {
        const PortTopology t = parseTopology(c.ports, c.vlans, c.table);
        EXPECT_EQ(t.groupFor(c.ports.first().text("interface")), c.head) << c.what;
        // True even in the cases that already pass a table: it tells that PVIDs and VLAN
        // interfaces alone leave a port open, not that the table is missing.
        EXPECT_EQ(t.wantsBridgeVlanTable(), c.wantsTable) << c.what;
    }
    EXPECT_TRUE(parseTopology({}, {}).groupFor(QStringLiteral("ether1")).isEmpty());
    EXPECT_FALSE(parseTopology({}, {}).wantsBridgeVlanTable());
}

TEST(PortTopology, VlanIdListsAndNaturalOrder) {
    // x and the empty piece are skipped, 30-25 is turned round to 25-30, and the dash that opens
    // -5 is a sign, not a range separator.
    EXPECT_EQ(parseVlanIds(QStringLiteral("10, 20-22 ,x,30-25,,-5")),
              (QList<VlanIdRange>{{10, 10}, {20, 22}, {25, 30}, {-5, -5}}));
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Digit runs compare as numbers, so 2 comes before 10, and at equal value the shorter run goes
    // first. A digit sorts before a dash although its character code is higher, and case is
    // ignored. The long number does not fit a 64-bit signed integer yet must still rank above 100.
    for (const Case& c : std::vector<Case>{{"ether2", "ether10", -1},
                                           {"7", "07", -1},
                                           {"wlan1", "wlan1-guest", -1},
                                           {"wlan1", "wlan-guest", -1},
                                           {"Ether2", "ether2", 0},
                                           {"x99999999999999999999", "x100", 1}}) {
        EXPECT_EQ(naturalPortCompare(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order) << c.a << " " << c.b;
        // Swapping the arguments must flip the sign, or sorting by this comparison would give no
        // dependable order.
        EXPECT_EQ(naturalPortCompare(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.order) << c.b << " " << c.a;
    }
}

TEST(PortTopology, TypesOnTheCard) {
    const PortTopology empty;
    // br1 has a port here and br-old has none, which decides the bridge checks below.
    const PortTopology bridged = parseTopology({port("ether2", "br1", "")}, {});
    EXPECT_TRUE(isPhysicalPort(QStringLiteral(" Ether ")));
    EXPECT_TRUE(isPhysicalPort(QString()));
    EXPECT_TRUE(isPhysicalPort(QStringLiteral("sfp-sfpplus")));
    EXPECT_FALSE(isPhysicalPort(QStringLiteral("vlan")));
    EXPECT_TRUE(hiddenOnCard(speed("wg0", "wireguard"), empty));
    EXPECT_FALSE(hiddenOnCard(speed("wg0", "wireguard", 0, true), empty)) << "a WAN row always shows";
    EXPECT_TRUE(hiddenOnCard(speed("pppoe-x", "pppoe-in"), empty));
    EXPECT_FALSE(hiddenOnCard(speed("pppoe-out1", "pppoe-out"), empty));
    EXPECT_TRUE(hiddenOnCard(speed("br-old", "bridge"), bridged)) << "a port-less bridge";
    EXPECT_FALSE(hiddenOnCard(speed("br1", "bridge"), bridged));
    EXPECT_FALSE(hiddenOnCard(speed("br-old", "bridge"), empty)) << "no topology: shown";
    // Lower ranks come first among the loose rows: physical ports, then bridges, then types such
    // as pppoe-out.
    EXPECT_EQ(looseRank(speed("ether1", "ether"), bridged), 0);
    EXPECT_EQ(looseRank(speed("br1", "bridge"), bridged), 1);
    EXPECT_EQ(looseRank(speed("pppoe-out1", "pppoe-out"), bridged), 2);
}

TEST(LiveGrouping, WanThenHeadsThenLooseRows) {
    // vlan20 is in the layout but gets no speed row below, and ether1 is a br1 port that the
    // speeds mark as WAN.
    const PortTopology t = parseTopology(
        {port("ether2", "br1", "10"), port("ether3", "br1", "10"), port("ether4", "br1", "10"), port("ether5", "br2", ""),
         port("ether6", "br2", ""), port("ether1", "br1", "1"), port("wlan1", "br1", "20")},
        {vlan("vlan10", 10, "br1"), vlan("vlan20", 20, "br1")});
    const QList<PortSpeed> speeds = {speed("ether1", "ether", 1, true), speed("ether2", "ether"),
                                     speed("ether3", "ether"),        speed("ether4", "ether"),
                                     speed("ether5", "ether"),        speed("ether6", "ether"),
                                     speed("wlan1", "wlan"),          speed("br1", "bridge"),
                                     speed("br2", "bridge"),          speed("vlan10", "vlan"),
                                     speed("lte1", "lte"),            speed("wg0", "wireguard"),
                                     speed("pppoe-out1", "pppoe-out")};
    // Heads go by member count, here 3, 2 and 1, ahead of the loose rows. wg0 is missing because a
    // wireguard row that is not WAN is hidden.
    EXPECT_EQ(shape(layoutSpeeds(speeds, t)),
              (QStringList{"ether1", "vlan10[ether2,ether3,ether4]*", "br2[ether5,ether6]*", "br1[wlan1]*", "lte1",
                           "pppoe-out1"}))
        << "wlan1's VLAN has no row: it falls back to br1; the WAN port on br1 stays a WAN row";

    // A bridge whose ports all went under its VLAN and with no members itself is left out.
    const PortTopology one = parseTopology({port("ether2", "br1", "10")}, {vlan("vlan10", 10, "br1")});
    EXPECT_EQ(shape(layoutSpeeds({speed("br1", "bridge"), speed("vlan10", "vlan"), speed("ether2", "ether")}, one)),
              (QStringList{"vlan10[ether2]*"}));
    // A head that is WAN takes no members: the port becomes a loose row.
    EXPECT_EQ(shape(layoutSpeeds({speed("vlan10", "vlan", 0, true), speed("ether2", "ether")}, one)),
              (QStringList{"vlan10", "ether2*"}));
    // Heads of equal size: the VLAN first.
    const PortTopology equal = parseTopology(
        {port("ether2", "br1", "10"), port("ether3", "br1", "10"), port("ether4", "br2", ""), port("ether5", "br2", "")},
        {vlan("vlan10", 10, "br1")});
    // br2 is listed first and both heads have two members, so neither input order nor size puts
    // vlan10 ahead.
    EXPECT_EQ(shape(layoutSpeeds({speed("br2", "bridge"), speed("vlan10", "vlan"), speed("ether2", "ether"),
                                  speed("ether3", "ether"), speed("ether4", "ether"), speed("ether5", "ether")},
                                 equal)),
              (QStringList{"vlan10[ether2,ether3]*", "br2[ether4,ether5]*"}));
    // No topology: loose rows, physical first, none on the LAN side.
    EXPECT_EQ(shape(layoutSpeeds({speed("vlan7", "vlan"), speed("ether10", "ether"), speed("ether2", "ether"),
                                  speed("br0", "bridge")},
                                 PortTopology())),
              (QStringList{"ether2", "ether10", "br0", "vlan7"}));
    EXPECT_TRUE(layoutSpeeds({}, t).isEmpty());
}

} // namespace
} // namespace qm::port_topology_tests
