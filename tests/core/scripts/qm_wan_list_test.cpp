#include "core/scripts/qm_wan_list.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

QVariantMap wanRow(std::initializer_list<std::pair<const char*, QVariant>> fields) {
    QVariantMap m;
    for (const auto& [k, v] : fields) m.insert(QString::fromLatin1(k), v);
    return m;
}

QVariantMap wanRoute(const char* gateway, const char* immediate = "") {
    return wanRow(
        {{"dst-address", "0.0.0.0/0"}, {"active", "true"}, {"gateway", gateway}, {"immediate-gw", immediate}});
}

QVariantMap wanMember(const char* id, const char* list, const char* iface, const char* comment = "") {
    return wanRow({{".id", id}, {"list", list}, {"interface", iface}, {"comment", comment}});
}

QVariantMap wanIface(const char* name, const char* type) { return wanRow({{"name", name}, {"type", type}}); }

} // namespace

TEST(QmWanRoutes, InterfaceResolution) {
    const WanRows addresses{wanRow({{"address", "192.168.1.5/24"}, {"interface", "ether1"}})};
    const WanRows disabledAddress{wanRow({{"address", "192.168.1.5/24"}, {"interface", "ether1"}, {"disabled", true}})};
    const WanRows arp{wanRow({{"address", "192.168.1.1"}, {"interface", "ether9"}})};
    struct Case {
        QVariantMap route;
        WanRows addresses;
        WanRows arp;
        QStringList want;
    };
    const Case cases[] = {
        {wanRoute("192.168.1.1%ether1"), {}, {}, {"ether1"}},
        {wanRoute("192.168.1.1"), addresses, arp, {"ether1"}},
        {wanRoute("192.168.1.1"), disabledAddress, arp, {"ether9"}},
        {wanRoute("192.168.1.1"), {}, {}, {}},
        {wanRoute("pppoe-out1"), {}, {}, {"pppoe-out1"}},
        {wanRoute("192.168.1.1", "192.168.1.1%ether2"), addresses, {}, {"ether2"}},
        {wanRoute("pppoe-out1, lte1 ,pppoe-out1"), {}, {}, {"pppoe-out1", "lte1"}},
        {wanRoute("192.168.1.1,10.0.0.1"),
         addresses,
         {wanRow({{"address", "10.0.0.1"}, {"interface", "lte1"}})},
         {"ether1", "lte1"}},
        {wanRoute("192.168.1.1%"), {}, {}, {"192.168.1.1%"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(routeInterfacesOf(c.route, c.addresses, c.arp), c.want)
            << c.route.value(QStringLiteral("gateway")).toString().toStdString();
}

TEST(QmWanRoutes, OnlyActiveEnabledDefaultRoutesCount) {
    QmWanTables t;
    QVariantMap inactive = wanRoute("ether3");
    inactive[QStringLiteral("active")] = false;
    QVariantMap disabled = wanRoute("ether4");
    disabled[QStringLiteral("disabled")] = QStringLiteral("yes");
    QVariantMap other = wanRoute("ether5");
    other[QStringLiteral("dst-address")] = QStringLiteral("10.0.0.0/8");
    t.routes = {inactive, disabled, other, wanRoute("ether1"), wanRoute("ether2,ether1")};
    EXPECT_EQ(qmWanRouteInterfaces(t), (QStringList{"ether1", "ether2"}));
}

TEST(QmWanAudit, ExclusionsAndGone) {
    QmWanTables t;
    t.members = {wanMember("*1", "LAN", "ether2"), wanMember("*2", "QM_HOTSPOT", "vlan_hotspot")};
    t.hotspots = {wanRow({{"interface", "bridge-hs"}})};
    t.interfaces = {wanIface("ether1", "ether"), wanIface("ether2", "ether"),
                    wanIface("wg0", "wg"),       wanIface("QM_Bridge", "bridge"),
                    wanIface("br2", "bridge"),   wanIface("ppp", "pppoe-in"),
                    wanIface("l2", "l2tp-out"),  wanIface("x", "")};
    t.vlans = {wanRow({{"name", "vlan_hotspot"}, {"interface", "QM_Bridge"}})};
    struct Case {
        const char* name;
        bool excluded;
    };
    const Case cases[] = {
        {"", true},           {"ether2", true}, {"vlan_hotspot", true}, {"bridge-hs", true}, {"<pppoe-bob>", true},
        {"quillmeade", true}, {"lo", true},     {"wg0", true},          {"ppp", true},       {"l2", true},
        {"QM_Bridge", true},  {"br2", false},   {"ether1", false},      {"x", false},        {"unknown", false}};
    for (const Case& c : cases) EXPECT_EQ(qmWanExcluded(QString::fromLatin1(c.name), t), c.excluded) << c.name;
    EXPECT_TRUE(qmWanGone(QStringLiteral("unknown"), t));
    EXPECT_FALSE(qmWanGone(QStringLiteral("ether1"), t));
    EXPECT_FALSE(qmWanGone(QStringLiteral("anything"), QmWanTables{}));
}

TEST(QmWanAudit, OwnMembersRemovedHandMadeOnesOnlyReported) {
    QmWanTables t;
    t.interfaces = {wanIface("ether1", "ether"), wanIface("lte1", "lte")};
    t.routes = {wanRoute("192.168.1.1%ether1")};
    t.members = {wanMember("*10", "QM_WAN", "ether7", "QM uplink [qm-wan-v1]"), wanMember("*11", "QM_WAN", "ether8"),
                 wanMember("*12", "QM_WAN", "lte1")};
    const QmWanAudit a = qmWanAudit(t);
    EXPECT_TRUE(a.listExists);
    EXPECT_EQ(a.qualifying, QStringList{"ether1"});
    EXPECT_EQ(a.toAdd, QStringList{"ether1"});
    ASSERT_EQ(a.toRemove.size(), 1);
    EXPECT_EQ(a.toRemove.first().id, QStringLiteral("*10"));
    EXPECT_EQ(a.byHand, QStringList{"ether8"});
    EXPECT_TRUE(a.needsWrite());
    EXPECT_FALSE(a.healthy());
    EXPECT_FALSE(a.noLine());
    EXPECT_EQ(a.members.at(1).toString(), QStringLiteral("ether8 (by hand)"));
    EXPECT_EQ(qmWanWrites(a), (QList<QStringList>{{"/interface/list/member/remove", "=.id=*10"},
                                                  {"/interface/list/member/add", "=list=QM_WAN", "=interface=ether1",
                                                   "=comment=QM uplink [qm-wan-v1]"}}));
}

TEST(QmWanAudit, ListCreatedOnlyWithItsFirstMember) {
    QmWanTables t;
    t.routes = {wanRoute("pppoe-out1")};
    const QmWanAudit a = qmWanAudit(t);
    EXPECT_FALSE(a.listExists);
    EXPECT_EQ(qmWanWrites(a), (QList<QStringList>{{"/interface/list/add", "=name=QM_WAN",
                                                   "=comment=Quillmeade internet lines [qm-wan-v1]"},
                                                  {"/interface/list/member/add", "=list=QM_WAN",
                                                   "=interface=pppoe-out1", "=comment=QM uplink [qm-wan-v1]"}}));

    const QmWanAudit none = qmWanAudit(QmWanTables{});
    EXPECT_TRUE(qmWanWrites(none).isEmpty());
    EXPECT_TRUE(none.noLine());

    QmWanTables listed;
    listed.lists = {wanRow({{"name", "QM_WAN"}})};
    listed.routes = t.routes;
    EXPECT_EQ(qmWanWrites(qmWanAudit(listed)).size(), 1);
}

TEST(QmWanAudit, StaticWanMembers) {
    QmWanTables t;
    QVariantMap dyn = wanMember("*1", "WAN", "ether1");
    dyn[QStringLiteral("dynamic")] = true;
    QVariantMap off = wanMember("*2", "WAN", "ether2");
    off[QStringLiteral("disabled")] = QStringLiteral("true");
    t.members = {dyn, off, wanMember("*3", "WAN", "ether3")};
    t.addresses = {wanRow({{"address", "10.1.1.2/24"}, {"interface", "ether2"}}),
                   wanRow({{"address", "10.1.2.2/24"}, {"interface", "ether1"}})};
    const QmWanAudit a = qmWanAudit(t);
    EXPECT_TRUE(a.wanListDynamic);
    EXPECT_EQ(a.qualifying, QStringList{"ether2"});
    EXPECT_EQ(a.noAddress, QStringList{"ether3"});
    EXPECT_TRUE(qmWanNeedsAddressLookup(t));
    EXPECT_FALSE(qmWanNeedsArpLookup(t));
}

TEST(QmWanAudit, LookupsNeeded) {
    QmWanTables t;
    t.routes = {wanRoute("ether1")};
    EXPECT_FALSE(qmWanNeedsAddressLookup(t));
    t.routes = {wanRoute("192.168.1.1")};
    EXPECT_TRUE(qmWanNeedsAddressLookup(t));
    EXPECT_TRUE(qmWanNeedsArpLookup(t));
    t.addresses = {wanRow({{"address", "192.168.1.5/24"}, {"interface", "ether1"}})};
    EXPECT_FALSE(qmWanNeedsArpLookup(t));
}

TEST(QmWanAudit, HealthyWhenOwnMemberMatches) {
    QmWanTables t;
    t.routes = {wanRoute("ether1")};
    t.interfaces = {wanIface("ether1", "ether")};
    t.members = {wanMember("*4", "QM_WAN", "ether1", " QM uplink [qm-wan-v1] ")};
    const QmWanAudit a = qmWanAudit(t);
    EXPECT_TRUE(a.healthy());
    EXPECT_FALSE(a.needsWrite());
    EXPECT_TRUE(qmWanWrites(a).isEmpty());
}
