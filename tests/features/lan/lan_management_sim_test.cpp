#include "tests/features/lan/lan_sim_fixture.h"

#include "core/services/router/interface_comment_service.h"
#include "core/widgets/ports/port_name_edit.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace qm::lan_management_sim_tests {
namespace {

using lan_sim::LanSim;

const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }

TEST_F(LanSim, TheLayoutReadsAsRolesLabelsAndRowIds) {
    router.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QStringLiteral("vlan_guest")},
                                                       {QStringLiteral("vlan-id"), QStringLiteral("40")},
                                                       {QStringLiteral("interface"), QStringLiteral("QM_Bridge")}});
    router.addItem(QStringLiteral("/interface/list/member"),
                   {{QStringLiteral("list"), QStringLiteral("QM_HOTSPOT")},
                    {QStringLiteral("interface"), QStringLiteral("vlan_guest")}});
    router.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QStringLiteral("vlan_other")},
                                                       {QStringLiteral("vlan-id"), QStringLiteral("50")},
                                                       {QStringLiteral("interface"), QStringLiteral("bridge2")}});
    router.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QStringLiteral("wlan1")},
                                                  {QStringLiteral("type"), QStringLiteral("wlan")}});
    router.addItem(QStringLiteral("/interface"),
                   {{QStringLiteral("name"), QStringLiteral("wg0")}, {QStringLiteral("type"), QStringLiteral("wg")}});
    router.updateItem(QStringLiteral("/interface/bridge/port"),
                      portRow(QStringLiteral("ether4")).value(QStringLiteral(".id")),
                      {{QStringLiteral("pvid"), QStringLiteral("1")}});
    router.updateItem(QStringLiteral("/interface/bridge/port"),
                      portRow(QStringLiteral("ether5")).value(QStringLiteral(".id")),
                      {{QStringLiteral("frame-types"), QStringLiteral("admit-only-vlan-tagged")}});
    // A row for two VLANs is passed over.
    router.addItem(QStringLiteral("/interface/bridge/vlan"), {{QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                                                              {QStringLiteral("vlan-ids"), QStringLiteral("10,20")}});
    LanManagementViewModel& m = model();
    ASSERT_FALSE(m.errorText()) << m.errorText()->toStdString();
    EXPECT_TRUE(m.hasVlanLayout());
    QStringList labels;
    for (const PortRoleOption& o : m.roleOptions()) labels << portRoleLabel(en(), o);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Not used"), QStringLiteral("Hotspot"), QStringLiteral("PPPoE"),
                                   QStringLiteral("Free"), QStringLiteral("Hotspot: vlan_guest"),
                                   QStringLiteral("Rented"), QStringLiteral("Trunk")}));
    QStringList ports;
    for (const RouterRow& row : m.ports()) ports << rowText(row, QStringLiteral("name"));
    EXPECT_EQ(ports, (QStringList{QStringLiteral("ether1"), QStringLiteral("ether2"), QStringLiteral("ether3"),
                                  QStringLiteral("ether4"), QStringLiteral("ether5"), QStringLiteral("wlan1")}));
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether1")).kind, PortRoleKind::notUsed);
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::hotspot);
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether5")).kind, PortRoleKind::trunk);
    // VLAN 1 with no interface: the simulator shows it as a dynamic row.
    const PortRoleOption vlan1 = m.portRoles().value(QStringLiteral("ether4"));
    EXPECT_EQ(vlan1.kind, PortRoleKind::other);
    EXPECT_EQ(vlan1.label, QStringLiteral("VLAN 1"));
    EXPECT_TRUE(m.bridgeVlanIds().contains(1));
    EXPECT_FALSE(m.staticVlanRowIds().contains(1));
    EXPECT_EQ(m.staticVlanRowIds().keys(), (QList<int>{10, 20, 30}));
    EXPECT_EQ(m.bridgePortIds().size(), 4);
    ASSERT_TRUE(m.limitAudit());
    EXPECT_TRUE(m.limitAudit()->limits.isEmpty());
    EXPECT_EQ(sent(QStringLiteral("/ip/firewall/filter/print")), 0) << "no rented port, no limit reads";
}

TEST_F(LanSim, AReadRefusedPartWayKeepsWhatItsEarlierStepsBuilt) {
    const auto comment = [this](const char* port, const char* text) {
        const QString id = router.findItem(QStringLiteral("/interface"), QStringLiteral("name"), QLatin1String(port))
                               ->value(QStringLiteral(".id"));
        router.updateItem(QStringLiteral("/interface"), id, {{QStringLiteral("comment"), QLatin1String(text)}});
    };
    comment("ether3", "  Front desk \t");
    comment("ether4", "   ");
    LanManagementViewModel& m = model();
    ASSERT_FALSE(m.errorText());
    EXPECT_EQ(m.commentOf(QStringLiteral("ether3")), QStringLiteral("Front desk")) << "the given name, trimmed";
    EXPECT_EQ(m.commentOf(QStringLiteral("ether4")), std::nullopt) << "blanks are no name";
    ASSERT_EQ(m.portRoles().value(QStringLiteral("ether5")).kind, PortRoleKind::hotspot);

    // A new VLAN, ether5 taken off the bridge, a port added; then the interface read is refused.
    router.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QStringLiteral("vlan_guest")},
                                                       {QStringLiteral("vlan-id"), QStringLiteral("40")},
                                                       {QStringLiteral("interface"), QStringLiteral("QM_Bridge")}});
    router.removeItem(QStringLiteral("/interface/bridge/port"),
                      portRow(QStringLiteral("ether5")).value(QStringLiteral(".id")));
    router.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QStringLiteral("ether6")},
                                                  {QStringLiteral("type"), QStringLiteral("ether")}});
    sim::SimFault refused;
    refused.kind = sim::SimFault::Kind::Trap;
    refused.command = QStringLiteral("/interface/print");
    server->addFault(refused);
    test::run(m.fetchLanData());
    ASSERT_TRUE(m.errorText());
    EXPECT_FALSE(m.isLoading());
    QStringList labels;
    for (const PortRoleOption& o : m.roleOptions()) labels << o.label;
    EXPECT_TRUE(labels.contains(QStringLiteral("vlan_guest"))) << "the roles were read before the failure";
    EXPECT_FALSE(m.bridgePortIds().contains(QStringLiteral("ether5"))) << "so were the bridge ports";
    QStringList ports;
    for (const RouterRow& row : m.ports()) ports << rowText(row, QStringLiteral("name"));
    EXPECT_FALSE(ports.contains(QStringLiteral("ether6"))) << "the ports last read stay";
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether5")).kind, PortRoleKind::hotspot);
    EXPECT_EQ(m.commentOf(QStringLiteral("ether3")), QStringLiteral("Front desk"));
}

TEST_F(LanSim, WithoutVlanInterfacesNothingElseIsRead) {
    router.clearMenu(QStringLiteral("/interface/vlan"));
    LanManagementViewModel& m = model();
    EXPECT_FALSE(m.hasVlanLayout());
    EXPECT_TRUE(m.ports().isEmpty());
    EXPECT_TRUE(m.roleOptions().isEmpty());
    EXPECT_EQ(sent(QStringLiteral("/interface/bridge/port/print")), 0);
    EXPECT_EQ(sent(QStringLiteral("/interface/print")), 0);
}

TEST_F(LanSim, AccessMovesChangeMembershipAndPvidAndSendOnlyChanges) {
    LanManagementViewModel& m = model();
    const QString vlan = QStringLiteral("/interface/bridge/vlan/set");
    ASSERT_TRUE(setRole(QStringLiteral("ether3"), option(PortRoleKind::free)));
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("30"));
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("frame-types")),
              QStringLiteral("admit-only-untagged-and-priority-tagged"));
    EXPECT_EQ(vlanRow(10).value(QStringLiteral("untagged")), QStringLiteral("ether2,ether4,ether5"));
    EXPECT_EQ(vlanRow(30).value(QStringLiteral("untagged")), QStringLiteral("ether3"));
    EXPECT_EQ(sent(vlan), 2) << "out of 10, into 30; nothing for 20 or the tagged lists";
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
    EXPECT_FALSE(m.isSaving());

    // The same role again: out and back in, two sentences, same end.
    ASSERT_TRUE(setRole(QStringLiteral("ether3"), option(PortRoleKind::free)));
    EXPECT_EQ(sent(vlan), 4);
    EXPECT_EQ(vlanRow(30).value(QStringLiteral("untagged")), QStringLiteral("ether3"));
}

// A full read that ends only after it is marked.
QCoro::Task<> readAndMark(LanManagementViewModel* vm, bool* ended) {
    co_await vm->fetchLanData();
    *ended = true;
}

TEST_F(LanSim, AReadStartedAsARoleChangeEndsStopsLoading) {
    LanManagementViewModel& m = model();
    // The screen opens again just as the role change reads the router back:
    // its read ends after the change's own read was taken.
    bool moved = false;
    bool started = false;
    bool ended = false;
    QObject::connect(server.get(), &sim::RouterSimServer::sentenceReceived, server.get(), [&, this] {
        const QStringList words = server->received().last().words;
        if (words.value(0) == QLatin1String("/interface/bridge/port/set")) moved = true;
        if (moved && !started && words.value(0) == QLatin1String("/interface/print") &&
            !words.contains(QStringLiteral("=count-only="))) {
            started = true;
            detach(readAndMark(vm.get(), &ended), QStringLiteral("test"));
        }
    });
    ASSERT_TRUE(setRole(QStringLiteral("ether3"), option(PortRoleKind::free)));
    ASSERT_TRUE(started);
    ASSERT_TRUE(test::spinUntil([&] { return ended; }));
    EXPECT_FALSE(m.isLoading()) << "the screen would show its spinner for good";
    EXPECT_FALSE(m.isSaving());
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
}

TEST_F(LanSim, TrunkTagsEveryVlanAndMakesAStaticRowForADynamicOne) {
    router.updateItem(QStringLiteral("/interface/bridge/port"),
                      portRow(QStringLiteral("ether4")).value(QStringLiteral(".id")),
                      {{QStringLiteral("pvid"), QStringLiteral("1")}});
    LanManagementViewModel& m = model();
    ASSERT_FALSE(m.staticVlanRowIds().contains(1));
    ASSERT_TRUE(setRole(QStringLiteral("ether2"), PortRoleOption::trunk()));
    EXPECT_EQ(portRow(QStringLiteral("ether2")).value(QStringLiteral("frame-types")),
              QStringLiteral("admit-only-vlan-tagged"));
    EXPECT_EQ(portRow(QStringLiteral("ether2")).value(QStringLiteral("pvid")), QStringLiteral("1"));
    for (int id : {1, 10, 20, 30})
        EXPECT_EQ(
            vlanRow(id).value(QStringLiteral("tagged")).split(QLatin1Char(',')).contains(QStringLiteral("ether2")),
            true)
            << id;
    EXPECT_EQ(vlanRow(1).value(QStringLiteral("tagged")), QStringLiteral("QM_Bridge,ether2"));
    EXPECT_TRUE(m.staticVlanRowIds().contains(1));
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::trunk);
}

TEST_F(LanSim, NotUsedTakesThePortOffAndBackOnTheBridge) {
    LanManagementViewModel& m = model();
    ASSERT_TRUE(setRole(QStringLiteral("ether2"), PortRoleOption::notUsed()));
    EXPECT_TRUE(portRow(QStringLiteral("ether2")).isEmpty());
    EXPECT_EQ(vlanRow(10).value(QStringLiteral("untagged")), QStringLiteral("ether3,ether4,ether5"));
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::notUsed);

    // Not used on a port off the bridge sends nothing and only reads.
    server->clearReceived();
    ASSERT_TRUE(setRole(QStringLiteral("ether1"), PortRoleOption::notUsed()));
    EXPECT_EQ(sent(QStringLiteral("/interface/bridge/port/remove")), 0);
    EXPECT_EQ(sent(QStringLiteral("/interface/bridge/vlan/set")), 0);

    ASSERT_TRUE(setRole(QStringLiteral("ether2"), option(PortRoleKind::pppoe)));
    EXPECT_EQ(portRow(QStringLiteral("ether2")).value(QStringLiteral("pvid")), QStringLiteral("20"));
    EXPECT_EQ(vlanRow(20).value(QStringLiteral("untagged")), QStringLiteral("ether2"));
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::pppoe);
}

TEST_F(LanSim, AVanishedBridgePortIsAddedAgainAndARefusalLandsInTheErrorText) {
    LanManagementViewModel& m = model();
    router.removeItem(QStringLiteral("/interface/bridge/port"),
                      portRow(QStringLiteral("ether3")).value(QStringLiteral(".id")));
    ASSERT_TRUE(setRole(QStringLiteral("ether3"), option(PortRoleKind::pppoe)));
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("20"));
    EXPECT_EQ(sent(QStringLiteral("/interface/bridge/port/add")), 1);

    server->addFault({.kind = sim::SimFault::Kind::Trap,
                      .command = QStringLiteral("/interface/bridge/port/set"),
                      .message = QStringLiteral("failure: busy")});
    EXPECT_FALSE(setRole(QStringLiteral("ether3"), option(PortRoleKind::free)));
    ASSERT_TRUE(m.errorText());
    EXPECT_TRUE(m.errorText()->startsWith(QStringLiteral("Exception: "))) << m.errorText()->toStdString();
    EXPECT_TRUE(m.errorText()->contains(QStringLiteral("busy")));
    EXPECT_FALSE(m.isSaving());
}

TEST_F(LanSim, AnotherPortsRentedVlanIsNotRented) {
    router.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QStringLiteral("vlan_rent_ether5")},
                                                       {QStringLiteral("vlan-id"), QStringLiteral("3000")},
                                                       {QStringLiteral("interface"), QStringLiteral("QM_Bridge")}});
    for (const char* name : {"ether4", "ether5"})
        router.updateItem(QStringLiteral("/interface/bridge/port"),
                          portRow(QString::fromLatin1(name)).value(QStringLiteral(".id")),
                          {{QStringLiteral("pvid"), QStringLiteral("3000")}});
    LanManagementViewModel& m = model();
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether5")).kind, PortRoleKind::rented);
    EXPECT_EQ(m.rentedPorts().value(QStringLiteral("ether5")), 3000);
    EXPECT_EQ(m.rentedInterfaceOf(QStringLiteral("ether5")), QStringLiteral("vlan_rent_ether5"));
    const PortRoleOption other = m.portRoles().value(QStringLiteral("ether4"));
    EXPECT_EQ(other.kind, PortRoleKind::other);
    EXPECT_EQ(other.label, QStringLiteral("VLAN 3000"));
    EXPECT_FALSE(m.rentedInterfaceOf(QStringLiteral("ether4")));
    EXPECT_TRUE(m.rentLeaving(QStringLiteral("ether5"), PortRoleOption::notUsed()));
    EXPECT_FALSE(m.rentLeaving(QStringLiteral("ether5"), PortRoleOption::rented()));
    EXPECT_FALSE(m.rentLeaving(QStringLiteral("ether4"), PortRoleOption::notUsed()));
}

TEST_F(LanSim, NoRouterLandsInTheErrorText) {
    ch.reset();
    LanManagementViewModel& m = model();
    ASSERT_TRUE(m.errorText());
    EXPECT_EQ(*m.errorText(), QStringLiteral("Exception: No executor available. Select a router first."));
    EXPECT_FALSE(m.isLoading());
    EXPECT_FALSE(setRole(QStringLiteral("ether2"), PortRoleOption::trunk()));
    EXPECT_EQ(*m.errorText(), QStringLiteral("Exception: No executor available. Select a router first."));
}

TEST_F(LanSim, PortNamesAreCleanedWrittenAndRefusedBeforeAnythingIsSent) {
    LanManagementViewModel& m = model();
    test::run(m.setPortName(QStringLiteral("ether3"), QStringLiteral("  Front   desk ")));
    EXPECT_EQ(router.findItem(QStringLiteral("/interface"), QStringLiteral("name"), QStringLiteral("ether3"))
                  ->value(QStringLiteral("comment")),
              QStringLiteral("Front desk"));
    EXPECT_EQ(m.commentOf(QStringLiteral("ether3")), QStringLiteral("Front desk"));
    EXPECT_EQ(m.commentOf(QStringLiteral("ether2")), std::nullopt);
    const QString forty(40, QLatin1Char('a'));
    struct Case {
        QString name;
        QString problem;
    };
    const QList<Case> refused{{forty + QLatin1Char('b'), QStringLiteral("invalid: 41/40")},
                              {QStringLiteral("say \"hi\""), QStringLiteral("invalid: \"")},
                              {QStringLiteral("back\\slash"), QStringLiteral("invalid: \\")},
                              {QStringLiteral("tab\tinside"), QStringLiteral("invalid")}};
    for (const Case& c : refused) {
        EXPECT_EQ(PortNameEdit::problem(en(), c.name), c.problem) << c.name.toStdString();
        server->clearReceived();
        EXPECT_THROW(test::run(m.setPortName(QStringLiteral("ether3"), c.name)), PortCommentInvalid)
            << c.name.toStdString();
        EXPECT_EQ(sent(QStringLiteral("/interface/set")), 0);
    }
    EXPECT_EQ(m.commentOf(QStringLiteral("ether3")), QStringLiteral("Front desk"));
    // A forty-character name passes.
    test::run(m.setPortName(QStringLiteral("ether3"), forty));
    EXPECT_EQ(m.commentOf(QStringLiteral("ether3")), forty);

    admin = false;
    EXPECT_THROW(test::run(m.setPortName(QStringLiteral("ether3"), QStringLiteral("x"))), PortNameDenied);
}

TEST(PortRoleChange, TextsOfAChange) {
    const PortRoleOption free{30, QStringLiteral("vlan_mgmt"), PortRoleKind::free, QStringLiteral("vlan_mgmt")};
    const PortRoleOption hotspot{10, QStringLiteral("vlan_hotspot"), PortRoleKind::hotspot,
                                 QStringLiteral("vlan_hotspot")};
    const PortRoleOption guestA{40, QStringLiteral("vlan_a"), PortRoleKind::other, QStringLiteral("vlan_a")};
    const PortRoleOption guestB{41, QStringLiteral("vlan_b"), PortRoleKind::other, QStringLiteral("vlan_b")};
    const PortRoleChange off(QStringLiteral("ether2"), free, hotspot);
    EXPECT_EQ(off.title(en()), QStringLiteral("Change what ether2 carries?"));
    EXPECT_EQ(off.warning(en()), QStringLiteral("ether2 is how you reach this router. Moving it may cut you off."));
    EXPECT_EQ(off.confirmLabel(en()), QStringLiteral("Move anyway"));
    EXPECT_EQ(off.transition(en()), QStringLiteral("Free  \u2192  Hotspot"));
    EXPECT_FALSE(off.isNoOp());
    const PortRoleChange plain(QStringLiteral("ether3"), hotspot, PortRoleOption::notUsed());
    EXPECT_EQ(plain.warning(en()), std::nullopt);
    EXPECT_EQ(plain.confirmLabel(en()), QStringLiteral("Move the port"));
    EXPECT_EQ(PortRoleChange(QStringLiteral("ether3"), std::nullopt, hotspot).transition(en()),
              QStringLiteral("Hotspot"));
    EXPECT_FALSE(PortRoleChange(QStringLiteral("e"), guestA, guestB).isNoOp());
    EXPECT_TRUE(PortRoleChange(QStringLiteral("e"), guestA, guestA).isNoOp());
    EXPECT_FALSE(PortRoleChange(QStringLiteral("e"), std::nullopt, guestA).isNoOp());
    const AppLocalizations& my = AppLocalizations::lookup(QStringLiteral("my"));
    EXPECT_NE(portRoleLabel(my, PortRoleOption::notUsed()), QStringLiteral("Not used"));
    EXPECT_EQ(portRoleLabel(my, PortRoleOption::trunk()), QStringLiteral("Trunk"));
}

} // namespace
} // namespace qm::lan_management_sim_tests
