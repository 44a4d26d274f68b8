#include "core/scripts/vlan_basic_setup_script.h"

#include "script_check_support.h"

#include "core/scripts/lease_idle_queue_judges.h"
#include "core/utils/routeros_quote.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qm;

namespace {

VlanSetupSettings setupSettings() {
    VlanSetupSettings s;
    s.adminPassword = QStringLiteral("Shop-Pass-1");
    return s;
}

} // namespace

TEST(VlanBasicSetup, GoldenText) {
    const QString s = buildVlanBasicSetupScript(setupSettings());
    EXPECT_TRUE(scriptcheck::parses(s));
    const QStringList lines = s.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(0), QString());
    EXPECT_EQ(lines.at(1), QStringLiteral("# ") + QString(75, QLatin1Char('=')));
    EXPECT_EQ(lines.at(2), QString::fromLatin1(kBasicSetupVersionLine));
    EXPECT_TRUE(lines.at(3).contains(QLatin1String("quillmeade-setup")));
    EXPECT_EQ(lines.at(4), lines.at(1));
    EXPECT_EQ(lines.at(5), QString());
    EXPECT_TRUE(s.contains(QLatin1String("ranges=10.10.10.10-10.10.10.253,10.10.10.255-10.10.11.250\n")));
    EXPECT_TRUE(s.contains(QLatin1String("ranges=192.168.100.10-192.168.100.253,192.168.100.255-192.168.101.250\n")));
    EXPECT_EQ(setupCodePoolRanges(), QStringLiteral("10.10.10.10-10.10.10.253,10.10.10.255-10.10.11.250"));
    EXPECT_TRUE(s.contains(QLatin1String("login-by=cookie,https,http-pap,http-chap,mac-cookie")));
    // The hotspot DHCP server carries the lease script, which reads back as current.
    QString lease;
    for (const QString& lit : scriptcheck::splitScript(s).literals)
        if (lit.startsWith(QLatin1String("\"# qm-ls-"))) lease = scriptcheck::unescapeLiteral(lit);
    EXPECT_EQ(judgeLeaseScript(lease), LeaseScriptState::current);
    QString plainLease = leaseScriptSource();
    plainLease.remove(QLatin1Char('\r'));
    EXPECT_EQ(lease, plainLease);
    EXPECT_TRUE(scriptcheck::parses(lease));
    EXPECT_TRUE(s.contains(QStringLiteral("address-pool=dhcp_pool_code disabled=no lease-script=\"") +
                           leaseScriptQuoted() + QStringLiteral("\"\n")));
    EXPECT_TRUE(s.contains(QLatin1String("/ip dns set servers=\"1.1.1.1,9.9.9.9\" allow-remote-requests=yes")));
    EXPECT_TRUE(s.contains(QLatin1String(
        "/ip hotspot profile add name=hsprof1 dns-name=\"login.quillmeade.lan\" hotspot-address=10.10.10.254")));
    EXPECT_FALSE(s.contains(QLatin1String("/ip hotspot user add name=admin")));
}

TEST(VlanBasicSetup, StepOrder) {
    const QString s = buildVlanBasicSetupScript(setupSettings());
    const char* order[] = {"quillmeade-setup: start",
                           "quillmeade-setup: wiped",
                           "add name=QM_Bridge",
                           "Quillmeade setup fallback\"\n",
                           "quillmeade-setup: fallback address",
                           "vlan-id=10",
                           "quillmeade-setup: bridge and lists",
                           "quillmeade-setup: ports",
                           "interface wireless",
                           "interface wifi",
                           "quillmeade-setup: wireless",
                           "quillmeade-setup: vlan table",
                           "/ip pool add",
                           "quillmeade-setup: addressing",
                           "hotspot FAILED",
                           "login FAILED",
                           "vlan-filtering=yes",
                           "remove [find where comment=\"Quillmeade setup fallback\"]",
                           "quillmeade-setup: done",
                           "/system script remove [find where name=\"quillmeade_basic_setup\"]"};
    qsizetype at = -1;
    for (const char* step : order) {
        const qsizetype next = s.indexOf(QString::fromLatin1(step), at + 1);
        EXPECT_GT(next, at) << step;
        if (next > at) at = next;
    }
}

TEST(VlanBasicSetup, WirelessBlocksParseOnTheirOwn) {
    const QString s = buildVlanBasicSetupScript(setupSettings());
    const auto parts = scriptcheck::splitScript(s);
    int inner = 0;
    for (const QString& lit : parts.literals) {
        const QString body = scriptcheck::unescapeLiteral(lit);
        if (!body.contains(QLatin1String("interface wi"))) continue;
        ++inner;
        QString checked = body;
        // The checker does not know the legacy wireless "security-profiles" menu yet.
        checked.replace(QStringLiteral("wireless security-profiles set"), QStringLiteral("wireless security set"));
        EXPECT_TRUE(scriptcheck::parses(checked)) << body.toStdString();
    }
    EXPECT_EQ(inner, 2);
}

TEST(VlanBasicSetup, PasswordsAreQuotedAtBothPlaces) {
    VlanSetupSettings st = setupSettings();
    st.adminPassword = QStringLiteral("a\"b$c\\d");
    st.hotspotAdminPassword = st.adminPassword;
    const QString s = buildVlanBasicSetupScript(st);
    EXPECT_TRUE(scriptcheck::parses(s));
    EXPECT_EQ(s.count(QStringLiteral("password=\"a\\\"b\\$c\\\\d\"")), 2);
    EXPECT_TRUE(s.contains(QLatin1String("/user set [find where name=\"admin\"] password=\"a\\\"b\\$c\\\\d\"")));
    EXPECT_TRUE(
        s.contains(QLatin1String("/ip hotspot user add name=admin password=\"a\\\"b\\$c\\\\d\" profile=default")));
    st.adminPassword.clear();
    EXPECT_THROW(buildVlanBasicSetupScript(st), std::invalid_argument);
}

TEST(VlanBasicSetup, HostileSettingsStayInsideLiterals) {
    const QString v = scriptcheck::hostileValue();
    VlanSetupSettings st = setupSettings();
    st.adminPassword = v;
    st.hotspotPortalDnsName = v;
    st.upstreamDnsServers = v;
    const QString s = buildVlanBasicSetupScript(st);
    EXPECT_TRUE(scriptcheck::parses(s));
    EXPECT_TRUE(scriptcheck::holdsAsOneLiteral(s, v));
    EXPECT_EQ(scriptcheck::splitScript(s).literals.count(QLatin1Char('"') + qm::rosEscape(v) + QLatin1Char('"')), 3);
}
