#include "core/scripts/lan_firewall_unblock.h"

#include "core/scripts/hotspot_firewall_script.h"
#include "core/scripts/router_artefacts.h"
#include "core/utils/routeros_quote.h"

#include <QSet>
#include <QStringList>

namespace qm {

QString buildFirewallUnblockScript() {
    QStringList comments;
    for (const QString& c : hotspotFirewallLegacyComments())
        if (!comments.contains(c)) comments << c;
    for (const HotspotFirewallRule& rule : hotspotFirewallRules(false) + hotspotFirewallRules(true)) {
        const QString c = hotspotRuleComment(rule.name);
        if (!comments.contains(c)) comments << c;
    }
    QString s = QStringLiteral(":log info \"Quillmeade: removing interface-pinned firewall rules\"\n");
    for (const char* table : {"filter", "nat", "mangle"}) {
        const QString menu = QStringLiteral("/ip firewall ") + QLatin1String(table);
        for (const QString& c : comments)
            s += QStringLiteral(":do { ") + menu + QStringLiteral(" remove [find where comment=") + rosQuote(c) +
                 QStringLiteral("] } on-error={}\n");
        s += QStringLiteral(":do { ") + menu +
             QStringLiteral(" remove [find where comment~\"\\\\[qm-fw-v[0-9]+\\\\]\\$\"] } on-error={}\n");
    }
    s += QStringLiteral(":do { /ip dns static remove [find where comment=\"Quillmeade: disable iCloud Private Relay\"] "
                        "} on-error={}\n");
    s += QStringLiteral(":log info \"Quillmeade: firewall rules removed\"\n");
    return s;
}

} // namespace qm
