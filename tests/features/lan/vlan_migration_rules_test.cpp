#include "features/lan/model/vlan_migration_rules.h"

#include <gtest/gtest.h>

#include <functional>

namespace qm::vlan_migration_rules_tests {
namespace {

RouterRow row(std::initializer_list<std::pair<const char*, const char*>> values) {
    RouterRow r;
    for (const auto& [k, v] : values) r.insert(QString::fromLatin1(k), QString::fromUtf8(v));
    return r;
}

// An old two-bridge router: the hotspot on "bridge-hotspot" (ether2, ether3),
// the shop's own network on "bridge-lan" (ether4, wlan1 off it).
PreflightReads oldRouter() {
    PreflightReads r;
    r.bridges = {row({{"name", "bridge-hotspot"}}), row({{"name", "bridge-lan"}})};
    r.hotspots = {row({{"name", "hs1"}, {"interface", "bridge-hotspot"}})};
    r.bridgePorts = {row({{"interface", "ether2"}, {"bridge", "bridge-hotspot"}}),
                     row({{"interface", "ether3"}, {"bridge", "bridge-hotspot"}}),
                     row({{"interface", "ether4"}, {"bridge", "bridge-lan"}})};
    r.secondaryAddresses = {row({{"address", "192.168.100.254/24"}, {"network", "192.168.100.0"}})};
    r.clock = {row({{"time", "10:00:00"}, {"date", "2026-12-14"}})};
    r.resource = {row({{"free-hdd-space", "10000000"}, {"version", "7.14.3"}})};
    r.deviceMode = RouterRows{row({{"mode", "advanced"}})};
    return r;
}

QStringList texts(const PreflightJudgement& j) {
    QStringList out;
    for (const MigrationIssue& i : j.issues) out << i.toString();
    return out;
}

PreflightJudgement judge(const PreflightReads& r) {
    PreflightJudgement j = judgeBridges(r);
    if (!j.stopped) judgeRouter(j, r);
    return j;
}

TEST(VlanMigrationRules, AnOldTwoBridgeRouterPlansItsPortsWithNoFindings) {
    const PreflightJudgement j = judge(oldRouter());
    EXPECT_TRUE(j.issues.isEmpty()) << texts(j).join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(j.plan);
    EXPECT_EQ(j.plan->hotspotBridge, QStringLiteral("bridge-hotspot"));
    EXPECT_EQ(j.plan->secondaryBridge, QStringLiteral("bridge-lan"));
    EXPECT_EQ(j.plan->namesFor(PortRole::hotspot), (QStringList{QStringLiteral("ether2"), QStringLiteral("ether3")}));
    EXPECT_EQ(j.plan->namesFor(PortRole::management), QStringList{QStringLiteral("ether4")});
    EXPECT_EQ(j.plan->secondaryGateway, QStringLiteral("192.168.100.254"));
    EXPECT_TRUE(j.plan->widensSecondary());
}

struct Case {
    const char* name;
    std::function<void(PreflightReads&)> change;
    QStringList issues;
    bool planned = true;
};

class PreflightFindings : public ::testing::TestWithParam<Case> {};

TEST_P(PreflightFindings, AreFoundInOrder) {
    PreflightReads r = oldRouter();
    GetParam().change(r);
    const PreflightJudgement j = judge(r);
    EXPECT_EQ(texts(j), GetParam().issues);
    EXPECT_EQ(j.plan.has_value(), GetParam().planned);
}

const QString kMidnight =
    QStringLiteral(". The rollback timer cannot be armed safely across midnight \u2014 wait until after 00:10.");

INSTANTIATE_TEST_SUITE_P(
    Cases, PreflightFindings,
    ::testing::Values(
        Case{"already",
             [](PreflightReads& r) {
                 r.bridges << row({{"name", "QM_Bridge"}});
             },
             {QStringLiteral("BLOCKER: This router already has QM_Bridge.")},
             false},
        // A name the channel's guard would rewrite in the migration script ("?????-?").
        Case{"myanmarPortName",
             [](PreflightReads& r) {
                 r.bridgePorts[1] =
                     row({{"interface", "\u1000\u1031\u102C\u1004\u103A\u1010\u102C-2"}, {"bridge", "bridge-hotspot"}});
             },
             {QStringLiteral("BLOCKER: The port name \"\u1000\u1031\u102C\u1004\u103A\u1010\u102C-2\" holds "
                             "\"\u1000\", which cannot reach the router unchanged: the migration would name another "
                             "port. Rename it using English letters, numbers and symbols only.")}},
        Case{"myanmarSecondaryBridge",
             [](PreflightReads& r) {
                 r.bridges[1] = row({{"name", "lan\u1004\u103A"}});
                 r.bridgePorts[2] = row({{"interface", "ether4"}, {"bridge", "lan\u1004\u103A"}});
             },
             {QStringLiteral("BLOCKER: The bridge name \"lan\u1004\u103A\" holds \"\u1004\", which cannot reach "
                             "the router unchanged: the migration would name another bridge. Rename it using English "
                             "letters, numbers and symbols only.")}},
        Case{"threeExtraBridges",
             [](PreflightReads& r) {
                 r.bridges << row({{"name", "bridge-x"}}) << row({{"name", "bridge-y"}});
                 r.bridgePorts << row({{"interface", "ether5"}, {"bridge", "bridge-x"}});
             },
             {QStringLiteral("WARNING: Found 3 extra bridges (bridge-lan, bridge-x, bridge-y). Only \"bridge-lan\" "
                             "becomes the management VLAN; the rest are left alone and their ports will not be "
                             "migrated.")}},
        Case{"wifiOnTheSecondary",
             [](PreflightReads& r) {
                 r.wireless = {QStringLiteral("wlan1")};
                 r.bridgePorts << row({{"interface", "wlan1"}, {"bridge", "bridge-lan"}});
             },
             {QStringLiteral("WARNING: wlan1 is bridged to \"bridge-lan\" but will move to the hotspot VLAN, not the "
                             "management VLAN. Wi-Fi on the management network would bypass the portal entirely. "
                             "Use LAN Management afterwards if this router really does use Wi-Fi for staff access.")}},
        Case{"vlansOnOldBridgesOneQuoted",
             [](PreflightReads& r) {
                 r.vlans = {row({{"name", "guest\"1"}, {"interface", "bridge-hotspot"}}),
                            row({{"name", "cams"}, {"interface", "bridge-lan"}}),
                            row({{"name", "elsewhere"}, {"interface", "ether1"}})};
             },
             {QStringLiteral("BLOCKER: VLAN interfaces guest\"1, cams sit on \"bridge-hotspot/bridge-lan\". The old "
                             "bridge cannot be removed while they exist, so the migration would abort at the last "
                             "step and roll back.\n\nRemove them first:  /interface vlan remove [find "
                             "name=\"guest\\\"1\"]")}},
        Case{"pppoeOnTheOldBridge",
             [](PreflightReads& r) {
                 r.pppoeServers = {row({{"interface", "bridge-lan"}})};
             },
             {QStringLiteral("BLOCKER: PPPoE server ? still bound to the old bridge. Remove them before migrating "
                             "\u2014 PPPoE is re-enabled afterwards from the PPPoE screen, on its own VLAN.")}},
        Case{"leftovers",
             [](PreflightReads& r) {
                 r.scripts = {row({{"name", "quillmeade_vlan_migrate"}}), row({{"name", "qm_rollback_exec"}})};
                 r.schedulers = {row({{"name", "qm_rollback"}})};
             },
             {QStringLiteral("WARNING: A previous attempt left qm_rollback_exec, quillmeade_vlan_migrate, "
                             "qm_rollback behind. They will be replaced, not duplicated \u2014 but if the last "
                             "migration ended badly, check the router is in the state you expect before "
                             "continuing.")}},
        Case{"just before the window",
             [](PreflightReads& r) {
                 r.clock = {row({{"time", "23:44:59"}})};
             },
             {}},
        Case{"at the window",
             [](PreflightReads& r) {
                 r.clock = {row({{"time", "23:45:00"}})};
             },
             {QStringLiteral("BLOCKER: Router clock is 23:45:00") + kMidnight}},
        Case{"unreadable clock",
             [](PreflightReads& r) { r.clock = {}; },
             {QStringLiteral("BLOCKER: Router clock is ") + kMidnight}},
        Case{"storage",
             [](PreflightReads& r) {
                 r.resource = {row({{"free-hdd-space", "524287"}, {"version", "7.14"}})};
             },
             {QStringLiteral("BLOCKER: Only 512 KB free. The rollback backup needs room \u2014 free space first "
                             "(Files, old themes, logs).")}},
        Case{"enough storage",
             [](PreflightReads& r) {
                 r.resource = {row({{"free-hdd-space", "524288"}})};
             },
             {}},
        Case{"old RouterOS",
             [](PreflightReads& r) {
                 r.resource = {row({{"version", "6.49.10"}})};
             },
             {QStringLiteral("BLOCKER: This router runs RouterOS 6.49.10. The VLAN layout needs RouterOS 7 - "
                             "upgrade it first.")}},
        Case{"unknown version",
             [](PreflightReads& r) {
                 r.resource = {row({{"version", "beta"}})};
             },
             {}},
        Case{"device mode",
             [](PreflightReads& r) {
                 r.deviceMode = RouterRows{row({{"mode", "home"}, {"scheduler", "no"}})};
             },
             {QStringLiteral("BLOCKER: This router is in \"home\" device-mode, which switches off scheduler. "
                             "Quillmeade needs advanced mode (hotspot, scheduler and fetch), and the rollback that "
                             "protects the migration is a scheduler. Change it first (terminal: /system device-mode "
                             "update mode=advanced hotspot=yes scheduler=yes fetch=yes - and while it waits, unplug "
                             "the router's power for 10 seconds and plug it back in, within 5 minutes; a restart "
                             "from the terminal does not do it). Unplugging cuts off everyone on the router until it "
                             "has started again (about a minute), and someone has to be at the router to do it - "
                             "pick a quiet moment. Then run this again.")}},
        Case{"device mode unread", [](PreflightReads& r) { r.deviceMode.reset(); }, {}},
        Case{"no ports",
             [](PreflightReads& r) {
                 r.bridgePorts = {row({{"interface", "ether9"}, {"bridge", "other"}})};
             },
             {QStringLiteral("BLOCKER: No bridge ports found to migrate.")},
             false},
        Case{"two hotspots",
             [](PreflightReads& r) { r.hotspots << r.hotspots.first(); },
             {QStringLiteral("BLOCKER: This router has 2 hotspot servers. Multi-hotspot migration is not supported "
                             "yet \u2014 migrate manually or remove the extras.")},
             false},
        Case{"hotspot on a port",
             [](PreflightReads& r) {
                 r.hotspots = {row({{"interface", "ether2"}})};
             },
             {QStringLiteral("BLOCKER: The hotspot is bound to \"ether2\", which is not a bridge. Migration expects a "
                             "bridge-based layout.")},
             false},
        Case{"local channel",
             [](PreflightReads& r) { r.localChannel = true; },
             {QStringLiteral("WARNING: You are connected locally. The hotspot subnet does not change, so the "
                             "connection usually survives \u2014 but if it drops, the router finishes on its own and "
                             "the rollback protects you either way.")}}),
    [](const ::testing::TestParamInfo<Case>& i) {
        std::string n = i.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(VlanMigrationRules, PortChecksJudgePvidsAndUntaggedLists) {
    VlanMigrationPlan plan;
    plan.ports = {{QStringLiteral("ether2"), QStringLiteral("b"), PortRole::hotspot},
                  {QStringLiteral("ether3"), QStringLiteral("b"), PortRole::management},
                  {QStringLiteral("ether4"), QStringLiteral("b"), PortRole::hotspot},
                  {QStringLiteral("ether9"), QStringLiteral("b"), PortRole::trunk}};
    const RouterRows ports{row({{"interface", "ether2"}, {"pvid", "10"}}),
                           row({{"interface", "ether3"}, {"pvid", "10"}}),
                           row({{"interface", "ether5"}, {"pvid", "99"}, {"frame-types", "admit-only-vlan-tagged"}}),
                           row({{"interface", "ether6"}, {"pvid", "40"}})};
    const RouterRows vlans{row({{"vlan-ids", "10"}, {"untagged", "ether3"}}),
                           row({{"vlan-ids", "10"}, {"untagged", "ether2, ether3"}})};
    EXPECT_EQ(migrationPortProblems(plan, ports, vlans),
              (QStringList{QStringLiteral("ether6 has pvid 40, but no bridge VLAN row claims VLAN 40. The port would "
                                          "link up and pass nothing."),
                           QStringLiteral("ether3 should be on VLAN 30 but has pvid 10."),
                           QStringLiteral("ether4 was in the plan but is not a port of QM_Bridge \u2014 it failed to "
                                          "attach. Check /log print for \"port ether4 FAILED\".")}));
}

TEST(VlanMigrationRules, NearMidnightAndDeviceModes) {
    EXPECT_FALSE(nearMidnight(QStringLiteral("00:00:00")));
    EXPECT_FALSE(nearMidnight(QStringLiteral(" 23:44 ")));
    EXPECT_TRUE(nearMidnight(QStringLiteral("23:59:59")));
    EXPECT_TRUE(nearMidnight(QStringLiteral("9:30:00")));
    EXPECT_EQ(deviceModeBlockerText(row({{"mode", "enterprise"}})), std::nullopt);
    EXPECT_TRUE(deviceModeBlockerText(row({{"flagged", "yes"}}))->startsWith(QStringLiteral("RouterOS has flagged")));
}

} // namespace
} // namespace qm::vlan_migration_rules_tests
