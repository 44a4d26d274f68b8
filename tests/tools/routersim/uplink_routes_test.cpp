// The firewall script's uplink list (QM_WAN) from the route rows of both
// RouterOS versions, run on the simulator.
#include "core/scripts/hotspot_firewall_script.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_routes.h"

#include <gtest/gtest.h>

namespace {

using qm::sim::SimItem;
using qm::sim::SimRoute;
using qm::sim::SimRouter;

class UplinkList : public ::testing::Test {
protected:
    void SetUp() override {
        qm::sim::MenuSpec rows;
        rows.keyField.clear();
        rows.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")},
                         {QStringLiteral("dynamic"), QStringLiteral("false")}};
        for (const char* t :
             {"/ip/firewall/filter", "/ip/firewall/nat", "/ip/firewall/mangle", "/interface/list/member", "/ip/route",
              "/ip/address", "/ip/dhcp-server/network", "/ip/dns/static"})
            router.defineMenu(QString::fromLatin1(t), rows);
        router.defineMenu(QStringLiteral("/interface/list"));
        router.defineMenu(QStringLiteral("/ip/hotspot"));
        router.defineMenu(QStringLiteral("/system/script"));
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                       {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
        router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.10.254/22")},
                                                       {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
        router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.7.20/24")},
                                                       {QStringLiteral("interface"), QStringLiteral("ether2")}});
    }
    QStringList wanMembers() const {
        QStringList out;
        for (const SimItem& m : router.items(QStringLiteral("/interface/list/member")))
            if (m.value(QStringLiteral("list")) == QLatin1String("QM_WAN")) out << m.value(QStringLiteral("interface"));
        return out;
    }
    QString run() {
        const QString name = QStringLiteral("quillmeade_temp_security");
        auto reply = router.execute({QStringLiteral("/system/script/add"), QStringLiteral("=name=") + name,
                                     QStringLiteral("=source=") + qm::buildVpnBlockingScript(false)});
        if (reply.first().value(0) == QLatin1String("!trap")) return reply.first().join(QLatin1Char(' '));
        reply = router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=number=") + name});
        router.execute({QStringLiteral("/system/script/remove"), QStringLiteral("=numbers=") + name});
        return reply.first().value(0) == QLatin1String("!trap") ? reply.first().join(QLatin1Char(' ')) : QString();
    }
    SimRouter router;
};

TEST_F(UplinkList, TheUplinkOfEitherVersionsDefaultRoute) {
    struct Case {
        const char* what;
        SimRoute route;
        bool dropStatus;
        const char* uplink;
    };
    const Case cases[] = {
        {"v7 address gateway", {.gateway = "192.168.1.1", .interface = "ether1", .version = 7}, false, "ether1"},
        {"v7 interface gateway", {.gateway = "pppoe-out1", .version = 7}, false, "pppoe-out1"},
        {"v6 address gateway", {.gateway = "192.168.1.1", .interface = "ether1", .version = 6}, false, "ether1"},
        {"v6 interface gateway", {.gateway = "lte1", .version = 6}, false, "lte1"},
        {"v6 row without its status: the address network",
         {.gateway = "192.168.7.1", .interface = "ether2", .version = 6},
         true,
         "ether2"},
    };
    for (const auto& c : cases) {
        router.clearMenu(QStringLiteral("/ip/route"));
        router.clearMenu(QStringLiteral("/interface/list/member"));
        SimItem row = qm::sim::simRouteRow(c.route);
        if (c.dropStatus) row.remove(QStringLiteral("gateway-status"));
        router.addItem(QStringLiteral("/ip/route"), row);
        ASSERT_EQ(run(), QString()) << c.what;
        EXPECT_EQ(wanMembers(), QStringList{QString::fromLatin1(c.uplink)}) << c.what;
    }
}

TEST_F(UplinkList, WithNoUplinkUpTheListIsKept) {
    qm::sim::addSimRoute(router, {.gateway = "192.168.1.1", .interface = "ether1", .active = false, .version = 6});
    router.addItem(QStringLiteral("/interface/list"), {{QStringLiteral("name"), QStringLiteral("QM_WAN")}});
    router.addItem(QStringLiteral("/interface/list/member"), {{QStringLiteral("list"), QStringLiteral("QM_WAN")},
                                                              {QStringLiteral("interface"), QStringLiteral("ether1")}});
    ASSERT_EQ(run(), QString());
    EXPECT_EQ(wanMembers(), QStringList{QStringLiteral("ether1")});
}

} // namespace
