#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace qm {

// One rule of the hotspot firewall set. Both the run-once script and the API
// repair write it from `attrs`.
struct HotspotFirewallRule {
    QString table;     // "filter", "nat" or "mangle"
    QString name;      // the comment is hotspotRuleComment(name)
    QString shortName; // in the "rule failed" warning
    QString findWhere; // the script's test for "already there", besides the comment when matchComment
    bool matchComment = true;
    QList<QPair<QString, QString>> attrs; // property and value, in the order written, without the comment
    QString addArgs;                      // the script's add arguments made from `attrs`

    // The API attribute words ("=chain=input", ...), without the comment.
    QStringList apiWords() const;
    // True when the rule may only take traffic from outside the uplink list.
    bool uplinkScoped() const;
    // True when the rule names the uplink list QM_WAN at all: it means what it
    // should only once the list holds the router's internet line.
    bool needsUplink() const;
};

// The current rule set, in the order the script adds it. Management ports and
// the router's DNS are accepted only from interfaces outside the uplink list
// QM_WAN; DNS from the uplink is dropped.
QList<HotspotFirewallRule> hotspotFirewallRules(bool blockRouterSharing);

// The 42 legacy comments the script sweeps from the filter, NAT and mangle tables.
const QStringList& hotspotFirewallLegacyComments();

// The run-once script that writes the set; `upstreamDnsServers` is given to a
// router with no DNS servers.
QString buildVpnBlockingScript(bool blockRouterSharing,
                               const QString& upstreamDnsServers = QStringLiteral("1.1.1.1,9.9.9.9"));

} // namespace qm
