#include "core/scripts/vlan_migration_script.h"

#include "core/utils/routeros_quote.h"

#include <stdexcept>

namespace qm {

namespace {

const char* const kMigArmScript = R"ROS(:log warning "Quillmeade: arming VLAN migration rollback"
/system backup save name=qm_pre_vlan encryption=aes-sha256 password=%1
:delay 3s
:if ([:len [/file find where name="qm_pre_vlan.backup"]] = 0) do={
  :log error "Quillmeade: backup file missing - ABORT"
  :error "backup not created"
}
:do { /system scheduler remove [find where name="qm_rollback"] } on-error={}
:if ([:len [/system script find where name="qm_rollback_exec"]] = 0) do={
  :log error "Quillmeade: rollback script missing - ABORT"
  :do { /file remove [find where name="qm_pre_vlan.backup"] } on-error={}
  :error "rollback script not installed"
}
:local qmNow [/system clock get time]
:local qmH ([:tonum ("1" . [:pick $qmNow 0 2])] - 100)
:local qmM (([:tonum ("1" . [:pick $qmNow 3 5])] - 100) + 10)
:if ($qmM >= 60) do={
  :set qmM ($qmM - 60)
  :set qmH ($qmH + 1)
}
:if ($qmH >= 24) do={ :set qmH ($qmH - 24) }
:local qmHh ("" . $qmH)
:if ($qmH < 10) do={ :set qmHh ("0" . $qmH) }
:local qmMm ("" . $qmM)
:if ($qmM < 10) do={ :set qmMm ("0" . $qmM) }
:local qmFire ($qmHh . ":" . $qmMm . ":" . [:pick $qmNow 6 8])
/system scheduler add name=qm_rollback start-time=$qmFire interval=0 policy=ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon comment="Quillmeade: restores pre-VLAN config unless disarmed" on-event="/system script run qm_rollback_exec"
:log warning ("Quillmeade: rollback armed for " . $qmFire)
)ROS";

void migRequirePassword(const QString& password) {
    if (password.isEmpty()) throw std::invalid_argument("the migration backup needs a password");
}

QString migLog(const QString& text) { return QStringLiteral(":log warning ") + rosQuote(text) + QLatin1Char('\n'); }

QString migIfMissing(const QString& findCondition, const QString& command) {
    return QStringLiteral(":if ([:len [") + findCondition + QStringLiteral("]] = 0) do={ ") + command +
           QStringLiteral(" }\n");
}

} // namespace

QString buildRollbackArmScript(const VlanMigrationPlan& /*plan*/, const QString& backupPassword) {
    migRequirePassword(backupPassword);
    return QString::fromUtf8(kMigArmScript).arg(rosQuote(backupPassword));
}

QString buildRollbackPayloadScript(const QString& backupPassword) {
    migRequirePassword(backupPassword);
    return QStringLiteral("/system backup load name=qm_pre_vlan.backup password=") + rosQuote(backupPassword) +
           QLatin1Char('\n');
}

QString buildVlanMigrationScript(const VlanMigrationPlan& plan) {
    const QString hb = rosQuote(plan.hotspotBridge);
    const std::optional<QString> sb =
        plan.secondaryBridge ? std::optional<QString>(rosQuote(*plan.secondaryBridge)) : std::nullopt;
    QString s;
    s += QStringLiteral("# Quillmeade v1.4 VLAN migration\n");
    s += QStringLiteral("# Generated for hotspot bridge ") + hb;
    if (sb) s += QStringLiteral(", secondary ") + *sb;
    s += QStringLiteral("\n\n");
    s += migLog(QStringLiteral("Quillmeade migrate: START"));

    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: step 1 - creating bridge and VLANs"));
    s += QStringLiteral(
        "/interface bridge add name=QM_Bridge vlan-filtering=no dhcp-snooping=yes comment=\"Quillmeade\"\n");
    s += QStringLiteral(
        ":do { /interface bridge add name=QM_Loopback comment=\"Quillmeade PPP gateway anchor\" } on-error={}\n");
    s += QStringLiteral("/interface vlan add name=vlan_hotspot interface=QM_Bridge vlan-id=%1\n")
             .arg(plan.hotspotVlanId);
    s += QStringLiteral("/interface vlan add name=vlan_pppoe interface=QM_Bridge vlan-id=%1\n").arg(plan.pppoeVlanId);
    s += QStringLiteral("/interface vlan add name=vlan_mgmt interface=QM_Bridge vlan-id=%1\n")
             .arg(plan.managementVlanId);

    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: step 2 - interface lists (rescue path)"));
    for (const char* list : {"LAN", "QM_HOTSPOT", "WAN"})
        s += migIfMissing(QStringLiteral("/interface list find where name=\"%1\"").arg(QLatin1String(list)),
                          QStringLiteral("/interface list add name=%1").arg(QLatin1String(list)));
    s += migIfMissing(QStringLiteral("/interface list member find where list=\"WAN\" and interface=\"ether1\""),
                      QStringLiteral(":do { /interface list member add list=WAN interface=ether1 } on-error={}"));
    for (const char* member : {"QM_Bridge", "vlan_hotspot", "vlan_pppoe", "vlan_mgmt"}) {
        const QString m = QLatin1String(member);
        s += migIfMissing(
            QStringLiteral("/interface list member find where list=\"LAN\" and interface=\"%1\"").arg(m),
            QStringLiteral(":do { /interface list member add list=LAN interface=%1 } on-error={ :log error "
                           "\"Quillmeade migrate: could not add %1 to LAN\" }")
                .arg(m));
    }
    s += migIfMissing(
        QStringLiteral("/interface list member find where list=\"QM_HOTSPOT\" and interface=\"vlan_hotspot\""),
        QStringLiteral(":do { /interface list member add list=QM_HOTSPOT interface=vlan_hotspot } on-error={}"));
    s += QStringLiteral(
        ":if ([:len [/interface list member find where list=\"LAN\" and interface=\"vlan_hotspot\"]] = 0) "
        "do={ :log error \"Quillmeade migrate: vlan_hotspot is not in LAN - ABORTING before any port "
        "moves\"; :error \"rescue path not established\" }\n");
    s += QStringLiteral(":do { /tool mac-server set allowed-interface-list=LAN } on-error={}\n");
    s += QStringLiteral(":do { /tool mac-server mac-winbox set allowed-interface-list=LAN } on-error={}\n");
    s += QStringLiteral(":do { /ip neighbor discovery-settings set discover-interface-list=LAN } on-error={}\n");

    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: step 3 - moving ports"));
    s += QStringLiteral("/interface bridge port remove [find where bridge=%1]\n").arg(hb);
    if (sb) s += QStringLiteral("/interface bridge port remove [find where bridge=%1]\n").arg(*sb);
    for (const PortPlan& p : plan.ports) {
        const QString add = p.role == PortRole::trunk
                                ? QStringLiteral("/interface bridge port add bridge=QM_Bridge interface=%1 "
                                                 "frame-types=admit-only-vlan-tagged")
                                      .arg(rosQuote(p.name))
                                : QStringLiteral("/interface bridge port add bridge=QM_Bridge interface=%1 pvid=%2 "
                                                 "frame-types=admit-only-untagged-and-priority-tagged")
                                      .arg(rosQuote(p.name), QString::number(portRoleVlanId(p.role)));
        s += QStringLiteral(":do { ") + add + QStringLiteral(" } on-error={ :log error ") +
             rosQuote(QStringLiteral("Quillmeade migrate: port ") + p.name + QStringLiteral(" FAILED")) +
             QStringLiteral(" }\n");
    }

    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: step 4 - bridge VLAN table"));
    const QString tagged =
        rosQuote((QStringList{QStringLiteral("QM_Bridge")} + plan.trunkNames()).join(QLatin1Char(',')));
    const struct {
        int id;
        PortRole role;
    } rows[] = {{plan.hotspotVlanId, PortRole::hotspot},
                {plan.pppoeVlanId, PortRole::pppoe},
                {plan.managementVlanId, PortRole::management}};
    for (const auto& r : rows) {
        s += QStringLiteral("/interface bridge vlan add bridge=QM_Bridge vlan-ids=%1 tagged=%2").arg(r.id).arg(tagged);
        const QStringList untagged = plan.namesFor(r.role);
        if (!untagged.isEmpty()) s += QStringLiteral(" untagged=") + rosQuote(untagged.join(QLatin1Char(',')));
        s += QLatin1Char('\n');
    }

    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: step 5 - moving addresses"));
    s += QStringLiteral("/ip address set [find where interface=%1] interface=vlan_hotspot\n").arg(hb);
    if (!sb) {
        s += QStringLiteral(
            ":do { /ip address add address=192.168.100.254/23 network=192.168.100.0 interface=vlan_mgmt } "
            "on-error={}\n");
    } else if (plan.widensSecondary()) {
        s += QStringLiteral("/ip address set [find where interface=%1] interface=vlan_mgmt address=192.168.100.254/23 "
                            "network=192.168.100.0\n")
                 .arg(*sb);
    } else {
        s += QStringLiteral("/ip address set [find where interface=%1] interface=vlan_mgmt\n").arg(*sb);
    }
    s += QStringLiteral(":do { /ip address add address=%1 network=%2 interface=vlan_pppoe } on-error={}\n")
             .arg(rosQuote(plan.pppoeAddress), rosQuote(plan.pppoeNetwork));
    s += QStringLiteral(":do { /ip address add address=%1 network=%2 interface=QM_Loopback comment=\"qm-isolir-gw\" } "
                        "on-error={}\n")
             .arg(rosQuote(plan.loopbackAddress + QStringLiteral("/32")), rosQuote(plan.loopbackAddress));

    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: step 6 - moving DHCP servers"));
    s += QStringLiteral("/ip dhcp-server set [find where interface=%1] interface=vlan_hotspot\n").arg(hb);
    if (sb) {
        s += QStringLiteral("/ip dhcp-server set [find where interface=%1] interface=vlan_mgmt\n").arg(*sb);
        if (plan.widensSecondary() && plan.secondaryGateway)
            s += QStringLiteral("/ip dhcp-server network set [find where gateway=%1] address=192.168.100.0/23\n")
                     .arg(rosQuote(*plan.secondaryGateway));
    }

    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: step 7 - rebinding hotspot"));
    s += QStringLiteral("/ip hotspot set [find where interface=%1] interface=vlan_hotspot\n").arg(hb);

    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: step 8 - removing old bridges"));
    s += QStringLiteral("/interface bridge remove [find where name=%1]\n").arg(hb);
    if (sb) s += QStringLiteral("/interface bridge remove [find where name=%1]\n").arg(*sb);

    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: step 9 - enabling vlan-filtering"));
    s += QStringLiteral("/interface bridge set [find where name=\"QM_Bridge\"] vlan-filtering=yes\n");
    s += QLatin1Char('\n') + migLog(QStringLiteral("Quillmeade migrate: DONE - awaiting app verification"));
    return s;
}

} // namespace qm
