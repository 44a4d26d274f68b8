/*
 * Builds the RouterOS script that wipes a router and lays it out afresh as one bridge with
 * hotspot, PPPoE and management VLANs. buildVlanBasicSetupScript joins fixed blocks and generated
 * lines in the order the router must run them: wipe and ports, wireless, VLAN table, addressing,
 * hotspot, login, and last the switch to VLAN filtering. The blocks share script variables, so
 * they cannot be reordered: the head collects port names, the wireless blocks append to them and
 * the table block uses them. Nothing is sent from here; the result is plain text.
 */
#include "core/scripts/vlan_basic_setup_script.h"

#include "core/scripts/hotspot_pools_judge.h"
#include "core/scripts/lease_idle_queue_judges.h"
#include "core/utils/routeros_quote.h"

#include <stdexcept>

namespace qm {

namespace {

// The wipe spares the row named quillmeade_basic_setup, which the end of the script removes.
// Servers go before the profiles and pools they refer to, and dynamic rows are left alone because
// RouterOS manages those itself. Filtering stays off here so that the fallback address on the
// bridge remains reachable. Ports are picked by default name, so renaming one does not change its
// role: ether1 is left out as uplink, ether2 gets VLAN 30, the others VLAN 10. With ports ether1
// to ether4, mgPorts ends as "ether2" and hsPorts as "ether3,ether4". The global then carries
// hsPorts into the parsed blocks.
const char* const kSetupHead = R"ROS(
# ===========================================================================
# Quillmeade v1.4 basic setup - single bridge, VLAN segmented
# Follow progress with: /log print where message~"quillmeade-setup"
# ===========================================================================

# --- start
:log info "quillmeade-setup: start"

# --- wipe what would clash with the layout
/system script remove [find where name!="quillmeade_basic_setup"]
/system scheduler remove [find]
:do { /file remove [find where type!="directory"] } on-error={}
/ip firewall filter remove [find where dynamic=no]
/ip firewall nat remove [find where dynamic=no]
/ip firewall mangle remove [find where dynamic=no]
/ip firewall raw remove [find where dynamic=no]
/ip firewall address-list remove [find]
/queue simple remove [find]
/queue tree remove [find]
/ppp active remove [find]
/ppp secret remove [find]
/interface pppoe-client remove [find]
/ip dhcp-client remove [find]
/ip route remove [find static=yes]
/ip dns static remove [find where dynamic=no]
/ip hotspot active remove [find]
/ip hotspot user remove [find where name!="default-trial"]
/ip hotspot remove [find]
/ip hotspot profile remove [find where name!="default"]
/ip dhcp-server remove [find]
/ip dhcp-server network remove [find]
/ip pool remove [find]
/interface pppoe-server server remove [find]
/ppp profile remove [find where name!="default" and name!="default-encryption"]
/interface vlan remove [find]
/interface bridge vlan remove [find where dynamic=no]
/interface bridge port remove [find where dynamic=no]
/interface bridge remove [find]
/ip address remove [find where dynamic=no]
:log info "quillmeade-setup: wiped"

# --- bridges
/interface bridge add name=QM_Bridge vlan-filtering=no dhcp-snooping=yes comment="Quillmeade"
/interface bridge add name=QM_Loopback comment="Quillmeade PPP gateway anchor"

# --- fallback address, the way back in until filtering is on
/ip address add address=192.168.88.1/24 interface=QM_Bridge comment="Quillmeade setup fallback"
:log info "quillmeade-setup: fallback address"

# --- VLAN interfaces
/interface vlan add name=vlan_hotspot interface=QM_Bridge vlan-id=10
/interface vlan add name=vlan_pppoe interface=QM_Bridge vlan-id=20
/interface vlan add name=vlan_mgmt interface=QM_Bridge vlan-id=30

# --- interface lists
:do { /interface list add name=LAN } on-error={}
:do { /interface list add name=WAN } on-error={}
:do { /interface list add name=QM_HOTSPOT } on-error={}
:do { /interface list member add list=LAN interface=QM_Bridge } on-error={}
:do { /interface list member add list=LAN interface=vlan_hotspot } on-error={}
:do { /interface list member add list=LAN interface=vlan_pppoe } on-error={}
:do { /interface list member add list=LAN interface=vlan_mgmt } on-error={}
:do { /interface list member add list=WAN interface=ether1 } on-error={}
:do { /interface list member add list=QM_HOTSPOT interface=vlan_hotspot } on-error={}
:do { /tool mac-server set allowed-interface-list=LAN } on-error={}
:do { /tool mac-server mac-winbox set allowed-interface-list=LAN } on-error={}
:do { /ip neighbor discovery-settings set discover-interface-list=LAN } on-error={}
:log info "quillmeade-setup: bridge and lists"

# --- ethernet ports, by default name
:local hsPorts ""
:local mgPorts ""
:foreach qmEth in=[/interface ethernet find] do={
  :local qmDefault [/interface ethernet get $qmEth default-name]
  :local qmName [/interface ethernet get $qmEth name]
  :if ($qmDefault != "ether1") do={
    :if ($qmDefault = "ether2") do={
      /interface bridge port add bridge=QM_Bridge interface=$qmName pvid=30 frame-types=admit-only-untagged-and-priority-tagged
      :if ([:len $mgPorts] > 0) do={ :set mgPorts ($mgPorts . ",") }
      :set mgPorts ($mgPorts . $qmName)
    } else={
      /interface bridge port add bridge=QM_Bridge interface=$qmName pvid=10 frame-types=admit-only-untagged-and-priority-tagged
      :if ([:len $hsPorts] > 0) do={ :set hsPorts ($hsPorts . ",") }
      :set hsPorts ($hsPorts . $qmName)
    }
  }
}
:log info "quillmeade-setup: ports"

# --- wireless; each menu is compiled at run time, so a router without it skips the block
:global qmSetupHs $hsPorts
)ROS";

// Run inside [:parse]: a router without the legacy wireless menu fails here only.
const char* const kSetupLegacyWireless = R"ROS(:global qmSetupHs
:foreach qmW in=[/interface wireless find] do={
  :local qmWn [/interface wireless get $qmW name]
  /interface wireless set $qmW disabled=no mode=ap-bridge ssid="Quillmeade"
  /interface bridge port add bridge=QM_Bridge interface=$qmWn pvid=10
  :if ([:len $qmSetupHs] > 0) do={ :set qmSetupHs ($qmSetupHs . ",") }
  :set qmSetupHs ($qmSetupHs . $qmWn)
}
/interface wireless security-profiles set [find where default=yes] supplicant-identity="MikroTik"
)ROS";

// Parsed code does not see the caller's local variables, so the block declares the global itself.
// It adds to whatever the legacy block left there: "ether3,wlan1" followed by an interface wifi1
// becomes "ether3,wlan1,wifi1". The comma is added only when the list already has text, so the
// list never starts with one.
const char* const kSetupNewWifi = R"ROS(:global qmSetupHs
:foreach qmW in=[/interface wifi find] do={
  :local qmWn [/interface wifi get $qmW name]
  /interface wifi set $qmW disabled=no configuration.ssid="Quillmeade" configuration.mode=ap
  /interface bridge port add bridge=QM_Bridge interface=$qmWn pvid=10
  :if ([:len $qmSetupHs] > 0) do={ :set qmSetupHs ($qmSetupHs . ",") }
  :set qmSetupHs ($qmSetupHs . $qmWn)
}
)ROS";

// Copies the finished list back into the head's local variable and then deletes the global, so it
// does not linger on the router. This works only while both blocks are part of one script. The
// bridge itself is a tagged member because the VLAN interfaces sit on it and would get no frames
// once filtering is on. VLAN 20 has no untagged ports at this stage.
const char* const kSetupVlanTable = R"ROS(:set hsPorts $qmSetupHs
:do { /system script environment remove [find where name="qmSetupHs"] } on-error={}
:log info "quillmeade-setup: wireless"

# --- bridge VLAN table, QM_Bridge tagged on every row
/interface bridge vlan add bridge=QM_Bridge vlan-ids=10 tagged=QM_Bridge untagged=$hsPorts
/interface bridge vlan add bridge=QM_Bridge vlan-ids=20 tagged=QM_Bridge
/interface bridge vlan add bridge=QM_Bridge vlan-ids=30 tagged=QM_Bridge untagged=$mgPorts
:log info "quillmeade-setup: vlan table"

# --- pools, addresses, DHCP; clients get the router itself as DNS server
)ROS";

} // namespace

// Both name and profile must match exactly, so a user of the same name under another profile is
// not taken for the one the setup made.
bool isSetupHotspotUser(const QString& name, const QString& profile) {
    return name == QLatin1String(kSetupHotspotUser) && profile == QLatin1String(kSetupHotspotUserProfile);
}

const QString& setupCodePoolRanges() {
    static const QString kRanges =
        poolRangesAvoiding(QStringLiteral("10.10.10.10-10.10.11.250"), {QStringLiteral("10.10.10.254")});
    return kRanges;
}

const QString& setupMgmtPoolRanges() {
    static const QString kRanges =
        poolRangesAvoiding(QStringLiteral("192.168.100.10-192.168.101.250"), {QStringLiteral("192.168.100.254")});
    return kRanges;
}

QString buildVlanBasicSetupScript(const VlanSetupSettings& st) {
    // Refused before any text is built, because the script wipes the router long before it reaches
    // the line that sets this password. The other settings are not checked here.
    if (st.adminPassword.isEmpty()) throw std::invalid_argument("the basic set-up needs an admin password");
    const QString pw = rosQuote(st.adminPassword);
    const QString methods = QString::fromLatin1(kHotspotLoginMethods);

    QString s = QString::fromUtf8(kSetupHead);
    // The whole block is quoted into one string, so its quotes and variables reach :parse
    // unexpanded. The inner brackets compile it at run time and the outer ones run it. On a router
    // without that menu the failure stays inside this :do and the script goes on.
    s += QStringLiteral(":do { [[:parse %1]] } on-error={}\n").arg(rosQuote(QString::fromUtf8(kSetupLegacyWireless)));
    // Runs after the legacy block and before the VLAN table, which needs the complete port list.
    s += QStringLiteral(":do { [[:parse %1]] } on-error={}\n").arg(rosQuote(QString::fromUtf8(kSetupNewWifi)));
    s += QString::fromUtf8(kSetupVlanTable);
    // The pools are created first because the DHCP servers and the hotspot below refer to them by
    // name.
    s += QStringLiteral("/ip pool add name=dhcp_pool_code ranges=") + setupCodePoolRanges() + QLatin1Char('\n');
    s += QStringLiteral("/ip pool add name=dhcp_pool_mgmt ranges=") + setupMgmtPoolRanges() + QLatin1Char('\n');
    // The network values follow from the prefixes: a /22 keeps the top six bits of the third
    // octet, turning 10 into 8, and a /23 keeps seven, which leaves 100 unchanged.
    s += QStringLiteral("/ip address add address=10.10.10.254/22 interface=vlan_hotspot network=10.10.8.0\n"
                        "/ip address add address=10.20.20.254/22 interface=vlan_pppoe network=10.20.20.0\n"
                        "/ip address add address=192.168.100.254/23 interface=vlan_mgmt network=192.168.100.0\n");
    // The lease script is placed between quote marks written here, whereas rosQuote results are
    // inserted without any around them. Mixing the two conventions would break the line.
    s += QStringLiteral("/ip dhcp-server add name=dhcp_code interface=vlan_hotspot address-pool=dhcp_pool_code "
                        "disabled=no lease-script=\"") +
         leaseScriptQuoted() + QStringLiteral("\"\n");
    // DHCP is set up for the hotspot and management VLANs only; vlan_pppoe gets an address but no
    // server.
    s += QStringLiteral(
        "/ip dhcp-server add name=dhcp_mgmt interface=vlan_mgmt address-pool=dhcp_pool_mgmt disabled=no\n"
        "/ip dhcp-server network add address=10.10.8.0/22 gateway=10.10.10.254 dns-server=10.10.10.254\n"
        "/ip dhcp-server network add address=192.168.100.0/23 gateway=192.168.100.254 dns-server=192.168.100.254\n"
        "\n# --- internet uplink\n");
    // Clients are given the router as their DNS server, so it must accept remote requests, or
    // their lookups would go unanswered.
    s += QStringLiteral("/ip dns set servers=") + rosQuote(st.upstreamDnsServers) +
         QStringLiteral(" allow-remote-requests=yes\n");
    // The last line opens a block that is closed further down, so the text in between must keep
    // its braces balanced. An error inside skips the rest of that block and logs a warning.
    s += QStringLiteral("/ip dhcp-client add interface=ether1 disabled=no default-route-distance=1\n"
                        "/ip firewall nat add action=masquerade chain=srcnat out-interface=ether1 comment=\"Internet "
                        "Access\"\n"
                        ":log info \"quillmeade-setup: addressing\"\n"
                        "\n# --- hotspot; a refusal is logged and the script goes on\n"
                        ":do {\n");
    s += QStringLiteral("  /ip hotspot profile set [find where name=\"default\"] login-by=") + methods +
         QLatin1Char('\n');
    // hsprof1 has to exist before the next lines create hotspot1, which names it. Its hotspot
    // address is the one given to vlan_hotspot above.
    s += QStringLiteral("  /ip hotspot profile add name=hsprof1 dns-name=") + rosQuote(st.hotspotPortalDnsName) +
         QStringLiteral(" hotspot-address=10.10.10.254 login-by=") + methods + QLatin1Char('\n');
    s += QStringLiteral("  /ip hotspot user profile set [find where name=\"default\"] shared-users=10\n"
                        "  /ip hotspot add name=hotspot1 interface=vlan_hotspot address-pool=dhcp_pool_code "
                        "idle-timeout=5m profile=hsprof1 disabled=no\n");
    // Without a value no hotspot user is created, and the rest of the hotspot setup is unaffected.
    if (st.hotspotAdminPassword)
        s += QStringLiteral("  /ip hotspot user add name=") + QLatin1String(kSetupHotspotUser) +
             QStringLiteral(" password=") + rosQuote(*st.hotspotAdminPassword) + QStringLiteral(" profile=") +
             QLatin1String(kSetupHotspotUserProfile) + QLatin1Char('\n');
    s += QStringLiteral("  :log info \"quillmeade-setup: hotspot\"\n"
                        "} on-error={ :log warning \"quillmeade-setup: hotspot FAILED\" }\n"
                        "\n# --- router login; set whether or not the hotspot was\n"
                        ":do {\n");
    s += QStringLiteral("  /user set [find where name=\"admin\"] password=") + pw + QLatin1Char('\n');
    s += QStringLiteral("  :log info \"quillmeade-setup: login\"\n"
                        "} on-error={ :log warning \"quillmeade-setup: login FAILED\" }\n"
                        "\n# --- filtering on: from here untagged frames reach the VLANs, not the bridge\n"
                        "/interface bridge set [find where name=\"QM_Bridge\"] vlan-filtering=yes\n"
                        "/ip address remove [find where comment=\"Quillmeade setup fallback\"]\n"
                        ":log info \"quillmeade-setup: fallback removed\"\n"
                        ":log info \"quillmeade-setup: done\"\n"
                        ":do { /system script remove [find where name=\"quillmeade_basic_setup\"] } on-error={}\n");
    return s;
}

} // namespace qm
