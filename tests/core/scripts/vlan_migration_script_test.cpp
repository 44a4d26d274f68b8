#include "core/scripts/vlan_migration_script.h"

#include "script_check_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qm;

namespace {

VlanMigrationPlan migPlan(bool secondary) {
    VlanMigrationPlan p;
    p.hotspotBridge = QStringLiteral("bridge-hs");
    if (secondary) {
        p.secondaryBridge = QStringLiteral("bridge-lan");
        p.secondaryAddress = QStringLiteral("192.168.100.254/24");
        p.secondaryGateway = QStringLiteral("192.168.100.254");
    }
    p.ports = {{QStringLiteral("ether2"), QStringLiteral("bridge-hs"), PortRole::hotspot},
               {QStringLiteral("ether3"), QStringLiteral("bridge-hs"), PortRole::management},
               {QStringLiteral("sfp1"), QStringLiteral("bridge-hs"), PortRole::trunk},
               {QStringLiteral("ether4"), QStringLiteral("bridge-hs"), PortRole::hotspot}};
    return p;
}

qsizetype migCount(const QString& s, const QString& what) { return s.count(what); }

} // namespace

TEST(VlanMigration, PlanWithoutSecondaryBridge) {
    const QString s = buildVlanMigrationScript(migPlan(false));
    EXPECT_TRUE(scriptcheck::parses(s));
    EXPECT_TRUE(s.startsWith(
        QLatin1String("# Quillmeade v1.4 VLAN migration\n# Generated for hotspot bridge \"bridge-hs\"\n\n")));
    EXPECT_EQ(migCount(s, QStringLiteral("/interface bridge port remove")), 1);
    EXPECT_TRUE(s.contains(QLatin1String(
        ":do { /ip address add address=192.168.100.254/23 network=192.168.100.0 interface=vlan_mgmt } on-error={}")));
    EXPECT_EQ(migCount(s, QStringLiteral("/ip dhcp-server set")), 1);
    EXPECT_EQ(migCount(s, QStringLiteral("/interface bridge remove")), 1);
    EXPECT_FALSE(s.contains(QLatin1String("bridge-lan")));
    EXPECT_TRUE(s.endsWith(QLatin1String(":log warning \"Quillmeade migrate: DONE - awaiting app verification\"\n")));
    for (int step = 1; step <= 9; ++step)
        EXPECT_TRUE(s.contains(QStringLiteral(":log warning \"Quillmeade migrate: step %1 - ").arg(step))) << step;
    // One command per line: no line holds two commands joined by ";" outside a block.
    for (const QString& line : s.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QLatin1Char(' '))) << line.toStdString();
}

TEST(VlanMigration, PlanThatWidensTheSecondary) {
    const QString s = buildVlanMigrationScript(migPlan(true));
    EXPECT_TRUE(scriptcheck::parses(s));
    EXPECT_TRUE(s.contains(QLatin1String("# Generated for hotspot bridge \"bridge-hs\", secondary \"bridge-lan\"\n")));
    EXPECT_TRUE(s.contains(QLatin1String("/ip address set [find where interface=\"bridge-lan\"] interface=vlan_mgmt "
                                         "address=192.168.100.254/23 network=192.168.100.0\n")));
    EXPECT_TRUE(s.contains(QLatin1String(
        "/ip dhcp-server network set [find where gateway=\"192.168.100.254\"] address=192.168.100.0/23\n")));
    EXPECT_EQ(migCount(s, QStringLiteral("/interface bridge port remove")), 2);
    EXPECT_EQ(migCount(s, QStringLiteral("/interface bridge remove")), 2);
    EXPECT_FALSE(s.contains(QLatin1String("address=192.168.100.254/23 network=192.168.100.0 interface=vlan_mgmt")));

    VlanMigrationPlan other = migPlan(true);
    other.secondaryAddress = QStringLiteral("192.168.88.1/24");
    other.secondaryGateway = QStringLiteral("192.168.88.1");
    const QString o = buildVlanMigrationScript(other);
    EXPECT_TRUE(
        o.contains(QLatin1String("/ip address set [find where interface=\"bridge-lan\"] interface=vlan_mgmt\n")));
    EXPECT_FALSE(o.contains(QLatin1String("/ip dhcp-server network set")));
}

TEST(VlanMigration, VlanRowsAndPorts) {
    const QString s = buildVlanMigrationScript(migPlan(false));
    EXPECT_TRUE(s.contains(QLatin1String("/interface bridge vlan add bridge=QM_Bridge vlan-ids=10 "
                                         "tagged=\"QM_Bridge,sfp1\" untagged=\"ether2,ether4\"\n")));
    EXPECT_TRUE(s.contains(
        QLatin1String("/interface bridge vlan add bridge=QM_Bridge vlan-ids=20 tagged=\"QM_Bridge,sfp1\"\n")));
    EXPECT_TRUE(s.contains(QLatin1String(
        "/interface bridge vlan add bridge=QM_Bridge vlan-ids=30 tagged=\"QM_Bridge,sfp1\" untagged=\"ether3\"\n")));
    EXPECT_TRUE(s.contains(QLatin1String("interface=\"sfp1\" frame-types=admit-only-vlan-tagged }")));
    EXPECT_TRUE(s.contains(
        QLatin1String("interface=\"ether3\" pvid=30 frame-types=admit-only-untagged-and-priority-tagged }")));
    EXPECT_TRUE(s.contains(QLatin1String("on-error={ :log error \"Quillmeade migrate: port ether4 FAILED\" }")));
    // The port moves come after the rescue-path check.
    EXPECT_LT(s.indexOf(QLatin1String(":error \"rescue path not established\"")),
              s.indexOf(QLatin1String("/interface bridge port add")));
}

TEST(VlanMigration, HostileNamesStayInsideLiterals) {
    VlanMigrationPlan p = migPlan(true);
    const QString v = scriptcheck::hostileValue();
    p.hotspotBridge = v;
    p.secondaryBridge = v + QStringLiteral("2");
    p.ports = {{v, v, PortRole::hotspot}, {v + QStringLiteral("t"), v, PortRole::trunk}};
    const QString s = buildVlanMigrationScript(p);
    EXPECT_TRUE(scriptcheck::parses(s));
    EXPECT_TRUE(scriptcheck::holdsAsOneLiteral(s, v));
    EXPECT_TRUE(
        scriptcheck::holdsAsOneLiteral(s, QStringLiteral("Quillmeade migrate: port ") + v + QStringLiteral(" FAILED")));
    // The header names stay on their comment lines.
    EXPECT_EQ(s.split(QLatin1Char('\n')).at(2), QString());
}

TEST(VlanMigration, ArmAndPayload) {
    const QString pw = QStringLiteral("k$9\"x\\y");
    const QString arm = buildRollbackArmScript(migPlan(false), pw);
    EXPECT_EQ(arm, buildRollbackArmScript(migPlan(true), pw));
    EXPECT_TRUE(scriptcheck::parses(arm));
    EXPECT_FALSE(arm.contains(QLatin1String("dont-encrypt")));
    EXPECT_TRUE(scriptcheck::holdsAsOneLiteral(arm, pw));
    EXPECT_TRUE(arm.contains(QLatin1String("/system backup save name=qm_pre_vlan encryption=aes-sha256 password=")));
    EXPECT_TRUE(arm.startsWith(QLatin1String(":log warning \"Quillmeade: arming VLAN migration rollback\"\n")));
    EXPECT_TRUE(arm.contains(QLatin1String("+ 10)")));
    EXPECT_TRUE(arm.contains(QLatin1String(
        "interval=0 policy=ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon comment=\"Quillmeade: "
        "restores pre-VLAN config unless disarmed\" on-event=\"/system script run qm_rollback_exec\"")));
    for (const char* t : {"Quillmeade: backup file missing - ABORT", ":error \"backup not created\"",
                          "Quillmeade: rollback script missing - ABORT", ":error \"rollback script not installed\"",
                          "(\"Quillmeade: rollback armed for \" . $qmFire)"})
        EXPECT_TRUE(arm.contains(QString::fromLatin1(t))) << t;
    // The backup is removed again when the arm stops before scheduling.
    EXPECT_LT(arm.indexOf(QLatin1String("/file remove")),
              arm.indexOf(QLatin1String(":error \"rollback script not installed\"")));

    const QString payload = buildRollbackPayloadScript(pw);
    EXPECT_TRUE(scriptcheck::parses(payload));
    EXPECT_TRUE(payload.startsWith(QLatin1String("/system backup load name=qm_pre_vlan.backup password=")));
    EXPECT_TRUE(scriptcheck::holdsAsOneLiteral(payload, pw));
    EXPECT_THROW(buildRollbackArmScript(migPlan(false), QString()), std::invalid_argument);
    EXPECT_THROW(buildRollbackPayloadScript(QString()), std::invalid_argument);
}
