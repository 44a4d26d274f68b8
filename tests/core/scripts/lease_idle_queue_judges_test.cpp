#include "core/scripts/lease_idle_queue_judges.h"

#include "tests/core/scripts/script_check_support.h"

#include <gtest/gtest.h>

namespace {

QVariantMap leaseRow(std::initializer_list<std::pair<const char*, const char*>> fields) {
    QVariantMap m;
    for (const auto& [k, v] : fields) m.insert(QString::fromLatin1(k), QString::fromUtf8(v));
    return m;
}

TEST(LeaseScript, FifteenLinesParsedAndJudgedCurrent) {
    const QString& s = qm::leaseScriptSource();
    ASSERT_TRUE(scriptcheck::parses(s));
    EXPECT_EQ(s.count(QLatin1Char('\n')), 15);
    EXPECT_TRUE(s.startsWith(QStringLiteral("# qm-ls-v1\n# Quillmeade: a phone that takes a new address ends its old "
                                            "hotspot session.\n")));
    for (const char* local : {":local qmIp $leaseActIP", ":local qmMac $leaseActMAC", ":foreach qmS in="})
        EXPECT_TRUE(s.contains(QString::fromLatin1(local))) << local;
    EXPECT_EQ(qm::judgeLeaseScript(s), qm::LeaseScriptState::current);
}

TEST(LeaseScript, QuotedFormStandsInsideAnotherScriptAndReadsBackTheSame) {
    const QString quoted = qm::leaseScriptQuoted();
    EXPECT_FALSE(quoted.contains(QLatin1Char('\n')));
    const QString outer = QStringLiteral("/ip dhcp-server set [find where name=\"dhcp_code\"] lease-script=\"") +
                          quoted + QStringLiteral("\"\n");
    ASSERT_TRUE(scriptcheck::parses(outer));
    const scriptcheck::ScriptParts parts = scriptcheck::splitScript(outer);
    ASSERT_EQ(parts.literals.size(), 2);
    EXPECT_EQ(scriptcheck::unescapeLiteral(parts.literals.at(1)), qm::leaseScriptSource());
}

TEST(LeaseScript, JudgeStates) {
    struct Case {
        const char* text;
        qm::LeaseScriptState state;
    };
    const Case cases[] = {
        {"", qm::LeaseScriptState::empty},
        {"  \r\n ", qm::LeaseScriptState::empty},
        {"# qm-ls-v1 \r\n:log info x", qm::LeaseScriptState::current},
        {"\n  # qm-ls-v1\n", qm::LeaseScriptState::current},
        {"# qm-ls-v0\n:log info x", qm::LeaseScriptState::olderStamp},
        {":foreach s in=[/ip hotspot active find where mac-address=$leaseActMAC] do={ /ip hotspot active remove $s }",
         qm::LeaseScriptState::ownerHand},
        {":log info $leaseActMAC", qm::LeaseScriptState::foreign},
    };
    for (const Case& c : cases) EXPECT_EQ(qm::judgeLeaseScript(QString::fromUtf8(c.text)), c.state) << c.text;
}

TEST(HotspotDhcpServers, OnlyServersOnHotspotInterfacesWithScriptAsRead) {
    const QList<QVariantMap> hotspots = {leaseRow({{"interface", " vlan_hotspot "}}), leaseRow({{"interface", ""}}),
                                         leaseRow({{"interface", "hs-vlan40"}})};
    EXPECT_EQ(qm::hotspotInterfacesOf(hotspots), (QSet<QString>{"vlan_hotspot", "hs-vlan40"}));
    const QList<QVariantMap> dhcp = {
        leaseRow({{".id", "*1"}, {"name", "dhcp_mgmt"}, {"interface", "vlan_mgmt"}}),
        leaseRow(
            {{".id", " *2"}, {"name", "dhcp_code "}, {"interface", "vlan_hotspot"}, {"lease-script", " # qm-ls-v1\n"}}),
        leaseRow({{".id", "*3"}, {"name", "hs40"}, {"interface", "hs-vlan40"}})};
    const QList<qm::LeaseScriptServer> got = qm::hotspotDhcpServers(dhcp, hotspots);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got.at(0), (qm::LeaseScriptServer{"*2", "dhcp_code", " # qm-ls-v1\n"}));
    EXPECT_EQ(got.at(1), (qm::LeaseScriptServer{"*3", "hs40", ""}));
}

TEST(HotspotIdle, SelectsTheProgramsServersOnly) {
    const QList<QVariantMap> servers = {leaseRow({{".id", "*1"}, {"name", "hotspot1"}, {"idle-timeout", " 5m "}}),
                                        leaseRow({{".id", "*2"}, {"name", "hs-vlan40"}, {"idle-timeout", "none"}}),
                                        leaseRow({{".id", "*3"}, {"name", "guest"}, {"idle-timeout", "1m"}})};
    const QList<qm::HotspotIdleServer> got = qm::judgeHotspotServers(servers);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got.at(0), (qm::HotspotIdleServer{"*1", "hotspot1", "5m"}));
    EXPECT_EQ(got.at(1).name, QStringLiteral("hs-vlan40"));
}

TEST(DefaultSmall, KindsAndLimits) {
    struct Case {
        QVariantMap row;
        qm::CustomerQueueState state;
        const char* describe;
    };
    const Case cases[] = {
        {leaseRow({{"name", "default-small"}, {"kind", "pfifo"}, {"pfifo-limit", "10"}}),
         qm::CustomerQueueState::routerDefault, "pfifo 10"},
        {leaseRow({{"name", "default-small"}, {"kind", "pfifo"}, {"pfifo-limit", "50"}}),
         qm::CustomerQueueState::ownerChoice, "pfifo 50"},
        {leaseRow({{"name", "default-small"}, {"kind", "sfq"}, {"pfifo-limit", "10"}}), qm::CustomerQueueState::sfq,
         "sfq"},
        {leaseRow({{"name", "default-small"}, {"kind", "bfifo"}, {"bfifo-limit", "15000"}}),
         qm::CustomerQueueState::ownerChoice, "bfifo 15000"},
    };
    for (const Case& c : cases) {
        QVariantMap r = c.row;
        r.insert(QStringLiteral(".id"), QStringLiteral("*9"));
        const qm::CustomerQueueReading got = qm::judgeDefaultSmall({leaseRow({{"name", "default"}}), r});
        EXPECT_EQ(got.state, c.state) << c.describe;
        EXPECT_EQ(got.describe(), QString::fromLatin1(c.describe));
        EXPECT_EQ(got.id, QStringLiteral("*9"));
    }
    const qm::CustomerQueueReading none = qm::judgeDefaultSmall({leaseRow({{"name", "default"}})});
    EXPECT_EQ(none.state, qm::CustomerQueueState::absent);
    EXPECT_TRUE(none.id.isEmpty() && none.kind.isEmpty() && none.limit.isEmpty());
}

} // namespace
