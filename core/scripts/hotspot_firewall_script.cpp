#include "core/scripts/hotspot_firewall_script.h"

#include "core/scripts/router_artefacts.h"
#include "core/utils/routeros_quote.h"

namespace qm {

namespace {

QString fwTtlValue(bool block) { return block ? QStringLiteral("set:1") : QStringLiteral("set:64"); }

QString fwMenu(const QString& table) { return QStringLiteral("/ip firewall ") + table; }

constexpr const char* kFwHead = R"ROS(# Quillmeade hotspot firewall: the rule set the hotspot relies on.
# Run once; every rule is added only when missing, so a second run adds nothing.
# Comments end in [qm-fw-v2]; rules of every earlier shape are swept first.
# Management ports and the router's DNS are open only on the LAN and tunnel side,
# never on the internet uplink (QM_WAN).
)ROS";

} // namespace

QStringList HotspotFirewallRule::apiWords() const {
    QStringList out;
    for (const auto& [key, value] : attrs) out << QLatin1Char('=') + key + QLatin1Char('=') + value;
    return out;
}

bool HotspotFirewallRule::uplinkScoped() const {
    for (const auto& [key, value] : attrs)
        if (key == QLatin1String("in-interface-list") && value == QLatin1String("!QM_WAN")) return true;
    return false;
}

bool HotspotFirewallRule::needsUplink() const {
    for (const auto& [key, value] : attrs)
        if (key.endsWith(QLatin1String("interface-list")) &&
            (value == QLatin1String("QM_WAN") || value == QLatin1String("!QM_WAN")))
            return true;
    return false;
}

QList<HotspotFirewallRule> hotspotFirewallRules(bool blockRouterSharing) {
    using Attrs = QList<QPair<QString, QString>>;
    const auto a = [](const char* key, const QString& value) { return qMakePair(QString::fromLatin1(key), value); };
    const auto s = [](const char* text) { return QString::fromLatin1(text); };
    const auto notWan = a("in-interface-list", s("!QM_WAN"));
    QList<HotspotFirewallRule> rules = {
        {s("filter"), s("Allow Hotspot & API"), s("Allow Hotspot & API"), s("chain=input"), true,
         Attrs{a("chain", s("input")), a("protocol", s("tcp")), a("dst-port", s("80,443,8728,8291")), notWan,
               a("action", s("accept"))},
         {}},
        {s("nat"), s("UDP_Redirect DNS (Hotspot Only)"), s("UDP DNS redirect"),
         s("chain=dstnat && protocol=udp && dst-port=\"53\" && in-interface-list=\"QM_HOTSPOT\""), false,
         Attrs{a("chain", s("dstnat")), a("protocol", s("udp")), a("dst-port", s("53")),
               a("in-interface-list", s("QM_HOTSPOT")), a("action", s("redirect")), a("to-ports", s("53"))},
         {}},
        {s("nat"), s("TCP_Redirect DNS (Hotspot Only)"), s("TCP DNS redirect"),
         s("chain=dstnat && protocol=tcp && dst-port=\"53\" && in-interface-list=\"QM_HOTSPOT\""), false,
         Attrs{a("chain", s("dstnat")), a("protocol", s("tcp")), a("dst-port", s("53")),
               a("in-interface-list", s("QM_HOTSPOT")), a("action", s("redirect")), a("to-ports", s("53"))},
         {}},
        {s("filter"), s("Allow Established Input"), s("Allow Established Input"), s("chain=input"), true,
         Attrs{a("chain", s("input")), a("connection-state", s("established,related")), a("action", s("accept"))},
         {}},
        {s("filter"), s("Allow WireGuard Input"), s("Allow WireGuard Input"), s("chain=input"), true,
         Attrs{a("chain", s("input")), a("protocol", s("udp")), a("dst-port", s("51820")), a("action", s("accept"))},
         {}},
        {s("filter"), s("Allow Router DNS (UDP)"), s("Allow Router DNS (UDP)"), s("chain=input"), true,
         Attrs{a("chain", s("input")), a("protocol", s("udp")), a("dst-port", s("53")), notWan,
               a("action", s("accept"))},
         {}},
        {s("filter"), s("Allow Router DNS (TCP)"), s("Allow Router DNS (TCP)"), s("chain=input"), true,
         Attrs{a("chain", s("input")), a("protocol", s("tcp")), a("dst-port", s("53")), notWan,
               a("action", s("accept"))},
         {}},
        {s("filter"), s("Drop Uplink DNS (UDP)"), s("Drop Uplink DNS (UDP)"), s("chain=input"), true,
         Attrs{a("chain", s("input")), a("protocol", s("udp")), a("dst-port", s("53")),
               a("in-interface-list", s("QM_WAN")), a("action", s("drop"))},
         {}},
        {s("filter"), s("Drop Uplink DNS (TCP)"), s("Drop Uplink DNS (TCP)"), s("chain=input"), true,
         Attrs{a("chain", s("input")), a("protocol", s("tcp")), a("dst-port", s("53")),
               a("in-interface-list", s("QM_WAN")), a("action", s("drop"))},
         {}},
        {s("filter"), s("Allow Established/Related"), s("Allow Established/Related"), s("chain=forward"), true,
         Attrs{a("chain", s("forward")), a("connection-state", s("established,related")),
               a("in-interface-list", s("!QM_HOTSPOT")), a("out-interface-list", s("!QM_HOTSPOT")),
               a("action", s("accept"))},
         {}},
        {s("filter"), s("Drop Invalid"), s("Drop Invalid"), QString(), true,
         Attrs{a("chain", s("forward")), a("connection-state", s("invalid")), a("action", s("drop"))}, {}},
        {s("filter"), s("Block Upstream LAN (Starlink)"), s("Block Upstream LAN (Starlink)"), QString(), true,
         Attrs{a("chain", s("forward")), a("dst-address", s("192.168.1.0/24")),
               a("src-address", s("!192.168.100.0/23")), a("action", s("drop"))},
         {}},
        {s("filter"), s("Block Customers to Tunnel"), s("Block Customers to Tunnel"), QString(), true,
         Attrs{a("chain", s("forward")), a("dst-address", s("10.0.0.0/21")), a("src-address", s("!192.168.100.0/23")),
               a("action", s("drop"))},
         {}},
        {s("mangle"), s("TTL"), s("TTL mangle"), QString(), true,
         Attrs{a("chain", s("postrouting")), a("out-interface-list", s("QM_HOTSPOT")), a("action", s("change-ttl")),
               a("new-ttl", fwTtlValue(blockRouterSharing))},
         {}},
    };
    // The script's form: a negated value is quoted, the rest stand bare.
    for (HotspotFirewallRule& r : rules) {
        QStringList args;
        for (const auto& [key, value] : r.attrs)
            args << key + QLatin1Char('=') +
                        (value.startsWith(QLatin1Char('!')) ? QLatin1Char('"') + value + QLatin1Char('"') : value);
        r.addArgs = args.join(QLatin1Char(' '));
    }
    return rules;
}

const QStringList& hotspotFirewallLegacyComments() {
    static const QStringList kComments = [] {
        const QStringList retiredFirst = {QStringLiteral("Allow NTP"), QStringLiteral("Allow ICMP"),
                                          QStringLiteral("Allow QUIC (Games/TikTok)"),
                                          QStringLiteral("Limit Connections (Anti-Proxy)")};
        const QStringList retiredRest = {
            QStringLiteral("Block DoH - Google"),   QStringLiteral("Block DoH - Cloudflare"),
            QStringLiteral("Block DoH - Quad9"),    QStringLiteral("Block DoT (Android Private DNS)"),
            QStringLiteral("Block Proxies"),        QStringLiteral("Block VPN UDP"),
            QStringLiteral("Block VPN Transports"), QStringLiteral("Block VPN ESP"),
            QStringLiteral("Block VPN TCP")};
        // The bare comments in their old order; the retired ones are also stamped.
        const QStringList bare =
            QStringList{QStringLiteral("Allow Hotspot & API"),
                        QStringLiteral("UDP_Redirect DNS (Hotspot Only)"),
                        QStringLiteral("TCP_Redirect DNS (Hotspot Only)"),
                        QStringLiteral("Redirect DNS (Hotspot Only)"),
                        QStringLiteral("Allow Established Input"),
                        QStringLiteral("Allow WireGuard Input"),
                        QStringLiteral("Allow Router DNS (UDP)"),
                        QStringLiteral("Allow Router DNS (TCP)"),
                        QStringLiteral("Allow Established/Related"),
                        QStringLiteral("Drop Invalid")} +
            retiredFirst + QStringList{QStringLiteral("TTL")} + retiredRest +
            QStringList{QStringLiteral("Block External DNS"), QStringLiteral("Quillmeade no-router-sharing"),
                        QStringLiteral("Block LAN to specific WAN IP"), QStringLiteral("Block Upstream LAN (Starlink)"),
                        QStringLiteral("Block Customers to Tunnel")};
        const QStringList retired = retiredFirst + retiredRest;
        QStringList all = bare;
        for (const QString& r : retired) all.append(hotspotRuleComment(r));
        return all;
    }();
    return kComments;
}

QString buildVpnBlockingScript(bool blockRouterSharing, const QString& upstreamDnsServers) {
    const QString ttl = fwTtlValue(blockRouterSharing);
    QString s = QString::fromUtf8(kFwHead);
    s += QStringLiteral("# new-ttl=") + ttl + QStringLiteral(" on this run.\n");
    s += QStringLiteral(
        ":local added 0\n"
        ":local failed 0\n"
        "# hotspot interfaces: QM_HOTSPOT rebuilt from the hotspot servers\n"
        ":do { /interface list add name=QM_HOTSPOT } on-error={}\n"
        ":do { /interface list member remove [find where list=\"QM_HOTSPOT\"] } on-error={}\n"
        ":local hsCount 0\n"
        ":local hsServers [:toarray \"\"]\n"
        ":do { :set hsServers [/ip hotspot print as-value] } on-error={}\n"
        ":foreach hs in=$hsServers do={\n"
        "  :do {\n"
        "    /interface list member add list=QM_HOTSPOT interface=($hs->\"interface\")\n"
        "    :set hsCount ($hsCount + 1)\n"
        "  } on-error={\n"
        "    :set failed ($failed + 1)\n"
        "    :log warning \"Quillmeade: a hotspot interface could not be added to QM_HOTSPOT\"\n"
        "  }\n"
        "}\n"
        ":if ([:len $hsServers] = 0) do={ :log warning \"Quillmeade: no hotspot server found - hotspot rules will "
        "match nothing\" }\n"
        "# the internet uplink: the interfaces of the active default routes, kept in QM_WAN\n"
        ":do {\n"
        "  :foreach rt in=[/ip route print as-value where dst-address=\"0.0.0.0/0\" && active=yes] do={\n"
        "    :local ifn \"\"\n"
        "    :local gw [:tostr ($rt->\"immediate-gw\")]\n"
        "    :if ([:len $gw] = 0) do={ :set gw [:tostr ($rt->\"gateway\")] }\n"
        "    :local cm [:find $gw \",\"]\n"
        "    :if ([:typeof $cm] = \"num\") do={ :set gw [:pick $gw 0 $cm] }\n"
        "    :local pp [:find $gw \"%\"]\n"
        "    :if ([:typeof $pp] = \"num\") do={ :set ifn [:pick $gw ($pp + 1) [:len $gw]] } else={\n"
        "      :if (([:len $gw] > 0) && ([:typeof [:toip $gw]] != \"ip\")) do={ :set ifn $gw }\n"
        "    }\n"
        "    # RouterOS v6 rows have no immediate-gw: \"<gateway> reachable via  <interface>\"\n"
        "    :if ([:len $ifn] = 0) do={\n"
        "      :local st [:tostr ($rt->\"gateway-status\")]\n"
        "      :local vp [:find $st \" via \"]\n"
        "      :if ([:typeof $vp] = \"num\") do={\n"
        "        :set ifn [:pick $st ($vp + 5) [:len $st]]\n"
        "        :while (([:len $ifn] > 0) && ([:pick $ifn 0 1] = \" \")) do={ :set ifn [:pick $ifn 1 [:len $ifn]] }\n"
        "        :local sp [:find $ifn \" \"]\n"
        "        :if ([:typeof $sp] = \"num\") do={ :set ifn [:pick $ifn 0 $sp] }\n"
        "      }\n"
        "    }\n"
        "    # else the interface whose address network holds the gateway\n"
        "    :if (([:len $ifn] = 0) && ([:typeof [:toip $gw]] = \"ip\")) do={\n"
        "      :local gn 0\n"
        "      :local rest $gw\n"
        "      :for k from=1 to=3 do={\n"
        "        :local d [:find $rest \".\"]\n"
        "        :set gn (($gn * 256) + [:tonum [:pick $rest 0 $d]])\n"
        "        :set rest [:pick $rest ($d + 1) [:len $rest]]\n"
        "      }\n"
        "      :set gn (($gn * 256) + [:tonum $rest])\n"
        "      :foreach ad in=[/ip address print as-value] do={\n"
        "        :local a [:tostr ($ad->\"address\")]\n"
        "        :local sl [:find $a \"/\"]\n"
        "        :if (([:len $ifn] = 0) && ([:typeof $sl] = \"num\") && ([:tostr ($ad->\"disabled\")] != \"true\")) "
        "do={\n"
        "          :local size (1 << (32 - [:tonum [:pick $a ($sl + 1) [:len $a]]]))\n"
        "          :local an 0\n"
        "          :set rest [:pick $a 0 $sl]\n"
        "          :for k from=1 to=3 do={\n"
        "            :local d [:find $rest \".\"]\n"
        "            :set an (($an * 256) + [:tonum [:pick $rest 0 $d]])\n"
        "            :set rest [:pick $rest ($d + 1) [:len $rest]]\n"
        "          }\n"
        "          :set an (($an * 256) + [:tonum $rest])\n"
        "          :if (($an / $size) = ($gn / $size)) do={ :set ifn [:tostr ($ad->\"interface\")] }\n"
        "        }\n"
        "      }\n"
        "    }\n"
        "    :if (([:len $ifn] > 0) && ($ifn != \"quillmeade\")) do={\n"
        "      :if ([:len [/interface list member find where list=\"QM_HOTSPOT\" && interface=$ifn]] = 0) do={\n"
        "        :if ([:len [/interface list find where name=\"QM_WAN\"]] = 0) do={\n"
        "          /interface list add name=QM_WAN comment=\"Quillmeade internet lines [qm-wan-v1]\"\n"
        "        }\n"
        "        :if ([:len [/interface list member find where list=\"QM_WAN\" && interface=$ifn]] = 0) do={\n"
        "          /interface list member add list=QM_WAN interface=$ifn comment=\"QM uplink [qm-wan-v1]\"\n"
        "        }\n"
        "      }\n"
        "    }\n"
        "  }\n"
        "} on-error={ :log warning \"Quillmeade: could not list the internet uplink in QM_WAN\" }\n"
        "# with no uplink found yet the list still exists, so the scoped rules can be added\n"
        ":if ([:len [/interface list find where name=\"QM_WAN\"]] = 0) do={\n"
        "  :do { /interface list add name=QM_WAN comment=\"Quillmeade internet lines [qm-wan-v1]\" } on-error={}\n"
        "}\n");

    // Sweep the legacy names, then stamped rules of the open shape.
    s += QStringLiteral("# legacy names swept from the filter, NAT and mangle tables\n:local swept 0\n:local legacy {");
    const QStringList& legacy = hotspotFirewallLegacyComments();
    for (qsizetype i = 0; i < legacy.size(); ++i) {
        if (i > 0) s += QLatin1Char(';');
        s += rosQuote(legacy.at(i));
    }
    s += QStringLiteral("}\n:foreach cm in=$legacy do={\n");
    for (const char* table : {"filter", "nat", "mangle"}) {
        s += QStringLiteral(
                 "  :do {\n    :local ids [/ip firewall %1 find where comment=$cm]\n"
                 "    :if ([:len $ids] > 0) do={ /ip firewall %1 remove $ids; :set swept ($swept + [:len $ids]) }\n"
                 "  } on-error={}\n")
                 .arg(QLatin1String(table));
    }
    s += QStringLiteral("}\n");
    // Stamped rules of the older shape that was open on every interface.
    for (const HotspotFirewallRule& r : hotspotFirewallRules(blockRouterSharing)) {
        if (!r.uplinkScoped()) continue;
        s += QStringLiteral(
                 ":do {\n  :local ids [/ip firewall filter find where comment=%1 && in-interface-list!=\"!QM_WAN\"]\n"
                 "  :if ([:len $ids] > 0) do={ /ip firewall filter remove $ids; :set swept ($swept + [:len $ids]) }\n"
                 "} on-error={}\n")
                 .arg(rosQuote(hotspotRuleComment(r.name)));
    }
    s += QStringLiteral(
             ":if ($swept > 0) do={ :log info (\"Quillmeade: migrated \" . $swept . \" rule(s) off the pre-%1 "
             "shape\") }\n")
             .arg(QLatin1String(kHotspotFirewallTag));

    const QList<HotspotFirewallRule> rules = hotspotFirewallRules(blockRouterSharing);
    const auto addRule = [&s](const HotspotFirewallRule& r) {
        const QString comment = rosQuote(hotspotRuleComment(r.name));
        QString where = r.findWhere;
        if (r.matchComment)
            where = where.isEmpty() ? QStringLiteral("comment=") + comment
                                    : where + QStringLiteral(" && comment=") + comment;
        s += QStringLiteral(":if ([:len [%1 find where %2]] = 0) do={\n"
                            "  :do { %1 add %3 comment=%4; :set added ($added + 1) } on-error={\n"
                            "    :set failed ($failed + 1)\n"
                            "    :log warning %5\n"
                            "  }\n"
                            "}\n")
                 .arg(fwMenu(r.table), where, r.addArgs, comment,
                      rosQuote(QStringLiteral("Quillmeade: rule failed - ") + r.shortName));
    };
    // Step order: the API rule, the DNS redirects, DHCP DNS, the router's DNS,
    // the input rules, the forward rules, the TTL rule.
    addRule(rules.at(0));
    addRule(rules.at(1));
    addRule(rules.at(2));
    s += QStringLiteral(
        "# DHCP networks advertise the router (their gateway) as DNS server\n"
        ":do {\n"
        "  :foreach n in=[/ip dhcp-server network print as-value] do={\n"
        "    :local gw [:tostr ($n->\"gateway\")]\n"
        "    :if (([:len $gw] > 0) && ([:tostr ($n->\"dns-server\")] != $gw)) do={\n"
        "      :do { /ip dhcp-server network set ($n->\".id\") dns-server=$gw; :set added ($added + 1) } on-error={\n"
        "        :set failed ($failed + 1)\n"
        "        :log warning \"Quillmeade: rule failed - DHCP DNS server\"\n"
        "      }\n"
        "    }\n"
        "  }\n"
        "} on-error={ :set failed ($failed + 1); :log warning \"Quillmeade: rule failed - DHCP DNS server\" }\n"
        ":do { /ip dns set allow-remote-requests=yes } on-error={\n"
        "  :set failed ($failed + 1)\n"
        "  :log warning \"Quillmeade: rule failed - allow-remote-requests\"\n"
        "}\n");
    s += QStringLiteral(":do { :if ([:len [/ip dns get servers]] = 0) do={ /ip dns set servers=%1 } } on-error={}\n")
             .arg(rosQuote(upstreamDnsServers));
    for (qsizetype i = 3; i < rules.size(); ++i) addRule(rules.at(i));
    s += QStringLiteral(
        "# FastTrack kept away from the hotspot\n"
        ":foreach fr in=[/ip firewall filter find where action=fasttrack-connection] do={\n"
        "  :do {\n"
        "    :local il [:tostr [/ip firewall filter get $fr in-interface-list]]\n"
        "    :local ol [:tostr [/ip firewall filter get $fr out-interface-list]]\n"
        "    :if (($il != \"!QM_HOTSPOT\") || ($ol != \"!QM_HOTSPOT\")) do={\n"
        "      /ip firewall filter set $fr in-interface-list=\"!QM_HOTSPOT\" out-interface-list=\"!QM_HOTSPOT\"\n"
        "      :log info \"Quillmeade: FastTrack rule scoped away from QM_HOTSPOT\"\n"
        "    }\n"
        "  } on-error={ :log warning \"Quillmeade: could not scope a FastTrack rule away from QM_HOTSPOT\" }\n"
        "}\n"
        "# retired Private Relay DNS entries\n"
        ":local relayIds [:toarray \"\"]\n"
        ":do { :set relayIds [/ip dns static find where comment=\"Quillmeade: disable iCloud Private Relay\"] } "
        "on-error={}\n"
        ":if ([:len $relayIds] > 0) do={\n"
        "  :do {\n"
        "    /ip dns static remove $relayIds\n"
        "    :log info (\"Quillmeade: removed \" . [:len $relayIds] . \" Private Relay DNS entries\")\n"
        "  } on-error={ :log warning \"Quillmeade: could not remove the Private Relay DNS entries\" }\n"
        "}\n"
        "# the API rule and the established rule sit just below the rented-port and port-limit rules\n"
        ":do {\n"
        "  :local est [/ip firewall filter find where comment=\"Allow Established/Related [qm-fw-v2]\"]\n"
        "  :local api [/ip firewall filter find where chain=input && comment=\"Allow Hotspot & API [qm-fw-v2]\"]\n"
        "  :local firstTwo [:toarray \"\"]\n"
        "  :foreach r in=[/ip firewall filter find where dynamic=no] do={\n"
        "    :if ([:len $firstTwo] < 2) do={\n"
        "      :local cm [:tostr [/ip firewall filter get $r comment]]\n"
        "      :if (([:typeof [:find $cm \"[qm-rent-v1]\"]] != \"num\") && ([:typeof [:find $cm \"[qm-pl-v1]\"]] != "
        "\"num\")) do={\n"
        "        :set firstTwo ($firstTwo, $r)\n"
        "      }\n"
        "    }\n"
        "  }\n"
        "  :local inPlace true\n"
        "  :if ([:len $est] > 0) do={ :if ([:typeof [:find $firstTwo ($est->0)]] != \"num\") do={ :set inPlace false } "
        "}\n"
        "  :if ([:len $api] > 0) do={ :if ([:typeof [:find $firstTwo ($api->0)]] != \"num\") do={ :set inPlace false } "
        "}\n"
        "  :if ((!$inPlace) && ([:len $firstTwo] > 0)) do={\n"
        "    :local head ($firstTwo->0)\n"
        "    :if ([:len $est] > 0) do={\n"
        "      :if (($est->0) != $head) do={ /ip firewall filter move ($est->0) destination=$head }\n"
        "      :set head ($est->0)\n"
        "    }\n"
        "    :if ([:len $api] > 0) do={\n"
        "      :if (($api->0) != $head) do={ /ip firewall filter move ($api->0) destination=$head }\n"
        "    }\n"
        "  }\n"
        "} on-error={ :log warning \"Quillmeade: could not order the hoisted rules\" }\n"
        ":log info (\"Quillmeade: security rules applied - \" . $added . \" added, \" . $failed . \" failed, \" . "
        "$hsCount "
        ". \" hotspot interface(s)\")\n");
    return s;
}

} // namespace qm
