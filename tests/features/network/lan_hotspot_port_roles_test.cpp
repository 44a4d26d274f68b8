/*
 * Drives the port roles against a simulated router and checks both what the object lists and what
 * the router holds. A role change is judged by the pvid in the bridge port row and, after a
 * refresh, by the list itself. The steps share one router, so ether3 stays on its new role for the
 * rest of the test. The refused read comes last, so the earlier refresh runs without the fault.
 */
#include "features/network/service/lan_hotspot_port_roles.h"
#include "tests/features/lan/lan_sim_fixture.h"

#include <gtest/gtest.h>

namespace qm::lan_sim {
namespace {

// Returns a copy of the first match. A port missing from the list gives nullopt, which the test
// can tell from a port listed with Not used.
std::optional<HotspotPortRole> roleOf(const HotspotPortRoles& roles, const QString& port) {
    for (const auto& [name, role] : roles.ports())
        if (name == port) return role;
    return std::nullopt;
}

TEST_F(LanSim, TheHotspotServersSeeTheVlanRolesAndMovePortsThroughLanManagement) {
    LanHotspotPortRoles roles(model());

    // Only VLAN roles: not Not used, Rented or Trunk; the main hotspot marked.
    QStringList names;
    for (const HotspotPortRole& r : roles.roleOptions()) {
        EXPECT_GE(r.vlanId, 0) << r.label.toStdString();
        EXPECT_EQ(r.mainHotspot, r.interfaceName == QLatin1String("vlan_hotspot")) << r.label.toStdString();
        names << r.interfaceName;
    }
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("vlan_hotspot"), QStringLiteral("vlan_pppoe"), QStringLiteral("vlan_mgmt")}));

    // A port on no bridge port is listed with Not used, which carries no interface.
    const auto ether1 = roleOf(roles, QStringLiteral("ether1"));
    ASSERT_TRUE(ether1);
    EXPECT_EQ(ether1->kind, PortRoleKind::notUsed);
    EXPECT_EQ(ether1->vlanId, PortRoleOption::kNotUsedId);
    EXPECT_TRUE(ether1->interfaceName.isEmpty());

    const auto ether3 = roleOf(roles, QStringLiteral("ether3"));
    ASSERT_TRUE(ether3);
    EXPECT_EQ(ether3->vlanId, 10);
    EXPECT_TRUE(ether3->mainHotspot);
    EXPECT_EQ(ether3->kind, PortRoleKind::hotspot);

    // The role is taken from the offered options rather than built by hand, so setRole gets one
    // the layout holds. Its VLAN shows up as pvid 20.
    HotspotPortRole pppoe;
    for (const HotspotPortRole& r : roles.roleOptions())
        if (r.interfaceName == QLatin1String("vlan_pppoe")) pppoe = r;
    EXPECT_TRUE(test::run(roles.setRole(QStringLiteral("ether3"), pppoe)));
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("20"));
    EXPECT_TRUE(test::run(roles.refresh()));
    ASSERT_TRUE(roleOf(roles, QStringLiteral("ether3")));
    EXPECT_EQ(roleOf(roles, QStringLiteral("ether3"))->interfaceName, QStringLiteral("vlan_pppoe"));

    // A role the layout does not hold moves nothing.
    const int sets = sent(QStringLiteral("/interface/bridge/port/set"));
    // The count is compared with the one taken just before, not with zero, because the move of
    // ether3 may already have sent sets.
    EXPECT_FALSE(
        test::run(roles.setRole(QStringLiteral("ether4"), HotspotPortRole{99, QStringLiteral("vlan_hs_Gone")})));
    EXPECT_EQ(sent(QStringLiteral("/interface/bridge/port/set")), sets);
    EXPECT_EQ(portRow(QStringLiteral("ether4")).value(QStringLiteral("pvid")), QStringLiteral("10"));

    // A port read the router refuses says so.
    sim::SimFault refused;
    refused.kind = sim::SimFault::Kind::Trap;
    refused.command = QStringLiteral("/interface/bridge/port/print");
    refused.message = QStringLiteral("failure: refused by test");
    server->addFault(refused);
    EXPECT_FALSE(test::run(roles.refresh()));
    EXPECT_TRUE(roles.errorText());
}

} // namespace
} // namespace qm::lan_sim
