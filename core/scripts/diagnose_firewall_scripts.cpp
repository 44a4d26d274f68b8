#include "core/scripts/diagnose_firewall_scripts.h"

#include "core/scripts/hotspot_firewall_script.h"
#include "core/scripts/router_artefacts.h"
#include "core/utils/routeros_quote.h"

#include <QStringList>

namespace qm {

QString firewallUnblockScript() {
    const QStringList tables{QStringLiteral("filter"), QStringLiteral("nat"), QStringLiteral("mangle")};
    const QString stamp = QStringLiteral(" [") + QLatin1String(kHotspotFirewallTag) + QLatin1Char(']');
    QStringList names;
    for (const QString& name : hotspotFirewallLegacyComments()) names << rosQuote(name);
    QString s = QStringLiteral("# Quillmeade: removes the hotspot firewall rules of earlier builds.\n");
    s += QStringLiteral(":local legacyNames {") + names.join(QLatin1Char(';')) + QStringLiteral("}\n");
    s += QStringLiteral(":foreach n in=$legacyNames do={\n");
    for (const QString& table : tables) {
        s += QStringLiteral("  :do { /ip firewall ") + table +
             QStringLiteral(" remove [find where comment=$n] } on-error={}\n");
        s += QStringLiteral("  :do { /ip firewall ") + table + QStringLiteral(" remove [find where comment=($n . ") +
             rosQuote(stamp) + QStringLiteral(")] } on-error={}\n");
    }
    s += QStringLiteral("}\n");
    for (const QString& table : tables)
        s += QStringLiteral(":do { /ip firewall ") + table +
             QStringLiteral(" remove [find where comment~\"\\\\[qm-fw-v[0-9]+\\\\]\\$\"] } on-error={}\n");
    s += QStringLiteral(":do { /ip dns static remove [find where comment=\"Quillmeade: disable iCloud Private "
                        "Relay\"] } on-error={}\n");
    return s;
}

} // namespace qm
