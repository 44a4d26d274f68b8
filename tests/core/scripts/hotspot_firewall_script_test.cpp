#include "core/scripts/hotspot_firewall_script.h"

#include "core/scripts/router_artefacts.h"
#include "tests/core/scripts/script_check_support.h"

#include <gtest/gtest.h>

namespace {

TEST(HotspotFirewallScript, BothTextsParseAndDifferOnlyInTheTtl) {
    const QString blocked = qm::buildVpnBlockingScript(true);
    const QString open = qm::buildVpnBlockingScript(false);
    ASSERT_TRUE(scriptcheck::parses(blocked));
    ASSERT_TRUE(scriptcheck::parses(open));
    EXPECT_TRUE(blocked.contains(QStringLiteral("# new-ttl=set:1 on this run.\n")));
    EXPECT_TRUE(blocked.contains(QStringLiteral("new-ttl=set:1 comment=\"TTL [qm-fw-v2]\"")));
    QString swapped = blocked;
    swapped.replace(QStringLiteral("set:1"), QStringLiteral("set:64"));
    EXPECT_EQ(swapped, open);
}

TEST(HotspotFirewallScript, EveryRuleIsAddedOnceWithItsStampedComment) {
    const QString s = qm::buildVpnBlockingScript(false);
    for (const qm::HotspotFirewallRule& r : qm::hotspotFirewallRules(false)) {
        const QString comment = QLatin1Char('"') + qm::hotspotRuleComment(r.name) + QLatin1Char('"');
        EXPECT_EQ(s.count(QStringLiteral(" add ") + r.addArgs + QStringLiteral(" comment=") + comment), 1)
            << r.name.toStdString();
        EXPECT_TRUE(s.contains(QStringLiteral("\"Quillmeade: rule failed - ") + r.shortName + QLatin1Char('"')));
    }
    // The DNS redirects are found by their shape, not by comment.
    EXPECT_TRUE(
        s.contains(QStringLiteral("[/ip firewall nat find where chain=dstnat && protocol=udp && dst-port=\"53\" && "
                                  "in-interface-list=\"QM_HOTSPOT\"]]")));
    EXPECT_EQ(qm::hotspotFirewallLegacyComments().size(), 42);
    EXPECT_TRUE(s.contains(QStringLiteral("\"Block VPN TCP [qm-fw-v2]\"}")));
}

// The script's add arguments routers already carry, made from the one rule table.
TEST(HotspotFirewallScript, AddArgumentsAndApiWordsComeFromTheSameAttributes) {
    const QList<std::pair<const char*, const char*>> expected = {
        {"Allow Hotspot & API", "chain=input protocol=tcp dst-port=80,443,8728,8291 in-interface-list=\"!QM_WAN\" "
                                "action=accept"},
        {"UDP_Redirect DNS (Hotspot Only)",
         "chain=dstnat protocol=udp dst-port=53 in-interface-list=QM_HOTSPOT action=redirect to-ports=53"},
        {"TCP_Redirect DNS (Hotspot Only)",
         "chain=dstnat protocol=tcp dst-port=53 in-interface-list=QM_HOTSPOT action=redirect to-ports=53"},
        {"Allow Established Input", "chain=input connection-state=established,related action=accept"},
        {"Allow WireGuard Input", "chain=input protocol=udp dst-port=51820 action=accept"},
        {"Allow Router DNS (UDP)", "chain=input protocol=udp dst-port=53 in-interface-list=\"!QM_WAN\" action=accept"},
        {"Allow Router DNS (TCP)", "chain=input protocol=tcp dst-port=53 in-interface-list=\"!QM_WAN\" action=accept"},
        {"Drop Uplink DNS (UDP)", "chain=input protocol=udp dst-port=53 in-interface-list=QM_WAN action=drop"},
        {"Drop Uplink DNS (TCP)", "chain=input protocol=tcp dst-port=53 in-interface-list=QM_WAN action=drop"},
        {"Allow Established/Related", "chain=forward connection-state=established,related "
                                      "in-interface-list=\"!QM_HOTSPOT\" out-interface-list=\"!QM_HOTSPOT\" "
                                      "action=accept"},
        {"Drop Invalid", "chain=forward connection-state=invalid action=drop"},
        {"Block Upstream LAN (Starlink)",
         "chain=forward dst-address=192.168.1.0/24 src-address=\"!192.168.100.0/23\" action=drop"},
        {"Block Customers to Tunnel",
         "chain=forward dst-address=10.0.0.0/21 src-address=\"!192.168.100.0/23\" action=drop"},
        {"TTL", "chain=postrouting out-interface-list=QM_HOTSPOT action=change-ttl new-ttl=set:1"},
    };
    const QList<qm::HotspotFirewallRule> rules = qm::hotspotFirewallRules(true);
    ASSERT_EQ(rules.size(), expected.size());
    QStringList scoped;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const qm::HotspotFirewallRule& r = rules[i];
        EXPECT_EQ(r.name, QString::fromUtf8(expected[i].first));
        EXPECT_EQ(r.addArgs, QString::fromUtf8(expected[i].second)) << r.name.toStdString();
        QString unquoted = r.addArgs;
        unquoted.remove(QLatin1Char('"'));
        EXPECT_EQ(r.apiWords().join(QLatin1Char(' ')),
                  QLatin1Char('=') + unquoted.replace(QLatin1Char(' '), QStringLiteral(" =")))
            << r.name.toStdString();
        if (r.uplinkScoped()) scoped << r.name;
    }
    EXPECT_EQ(scoped, (QStringList{QStringLiteral("Allow Hotspot & API"), QStringLiteral("Allow Router DNS (UDP)"),
                                   QStringLiteral("Allow Router DNS (TCP)")}));
}

TEST(HotspotFirewallScript, ManagementAndDnsAreNeverOpenOnTheUplink) {
    const QList<qm::HotspotFirewallRule> rules = qm::hotspotFirewallRules(true);
    for (const qm::HotspotFirewallRule& r : rules) {
        const bool management = r.addArgs.contains(QLatin1String("8728")) || r.addArgs.contains(QLatin1String("8291"));
        const bool dns =
            r.addArgs.contains(QLatin1String("chain=input")) && r.addArgs.contains(QLatin1String("dst-port=53"));
        if (!(management || dns)) continue;
        if (r.addArgs.contains(QLatin1String("action=accept")))
            EXPECT_TRUE(r.addArgs.contains(QLatin1String("in-interface-list=\"!QM_WAN\""))) << r.name.toStdString();
        else
            EXPECT_TRUE(r.addArgs.contains(QLatin1String("in-interface-list=QM_WAN action=drop")))
                << r.name.toStdString();
    }
    const QString s = qm::buildVpnBlockingScript(true);
    // Older stamped rules of the open shape are swept so they are re-added scoped.
    EXPECT_TRUE(s.contains(QStringLiteral("find where comment=\"Allow Hotspot & API [qm-fw-v2]\" && "
                                          "in-interface-list!=\"!QM_WAN\"]")));
    // The uplink list gets the default-route interfaces before the rules name it.
    EXPECT_LT(s.indexOf(QStringLiteral("/interface list member add list=QM_WAN")),
              s.indexOf(QStringLiteral("dst-port=80,443,8728,8291")));
    EXPECT_FALSE(s.contains(QStringLiteral("in-interface=ether1")));
}

TEST(HotspotFirewallScript, StepsRunInOrder) {
    const QString s = qm::buildVpnBlockingScript(true);
    const char* marks[] = {"/interface list add name=QM_HOTSPOT",
                           "no hotspot server found - hotspot rules will match nothing",
                           "rule(s) off the pre-qm-fw-v2 shape",
                           "Allow Hotspot & API [qm-fw-v2]\"; :set added",
                           "UDP DNS redirect",
                           "TCP DNS redirect",
                           "rule failed - DHCP DNS server",
                           "rule failed - allow-remote-requests",
                           "/ip dns set servers=",
                           "Allow Established Input [qm-fw-v2]\"; ",
                           "Block Customers to Tunnel [qm-fw-v2]\"; ",
                           "TTL [qm-fw-v2]\"; ",
                           "FastTrack rule scoped away from QM_HOTSPOT",
                           "Private Relay DNS entries",
                           "could not order the hoisted rules",
                           "Quillmeade: security rules applied - "};
    qsizetype at = 0;
    for (const char* m : marks) {
        const qsizetype p = s.indexOf(QString::fromUtf8(m), at);
        ASSERT_GE(p, 0) << "missing or out of order: " << m;
        at = p;
    }
}

TEST(HotspotFirewallScript, UpstreamDnsServersAreOneLiteral) {
    const QString value = scriptcheck::hostileValue();
    const QString s = qm::buildVpnBlockingScript(false, value);
    EXPECT_TRUE(scriptcheck::parses(s));
    EXPECT_TRUE(scriptcheck::holdsAsOneLiteral(s, value));
}

} // namespace
