#include "features/network/model/hotspot_server_names.h"

#include "core/routeros/command_executor.h"
#include "core/scripts/hotspot_pools_judge.h"
#include "core/scripts/rent_network.h"

#include <QSet>

namespace qm {

QString sanitiseHotspotName(const QString& text) {
    QString out = text.trimmed();
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
        if (!keep) c = QLatin1Char('_');
    }
    return out;
}

QString hotspotDnsNameFor(const QString& name) {
    QString label;
    for (const QChar c : name.toLower()) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        const QChar next = keep ? c : QLatin1Char('-');
        if (next == QLatin1Char('-') && label.endsWith(QLatin1Char('-'))) continue;
        label += next;
    }
    auto strip = [](QString& s, bool front) {
        while (!s.isEmpty() && (front ? s.front() : s.back()) == QLatin1Char('-')) {
            if (front)
                s.remove(0, 1);
            else
                s.chop(1);
        }
    };
    strip(label, true);
    strip(label, false);
    if (label.size() > 40) {
        label.truncate(40);
        strip(label, false);
    }
    return label.isEmpty() ? QString() : label + QStringLiteral(".wifi");
}

std::optional<QString> hotspotThemeDirectoryFrom(const RouterRows& profiles) {
    for (const RouterRow& p : profiles) {
        const QString dir = rowText(p, QStringLiteral("html-directory"));
        if (dir.endsWith(QLatin1String("quillmeade-theme"))) return dir;
    }
    return std::nullopt;
}

HotspotNetwork HotspotNetwork::forOctet(int octet) {
    const QString o = QString::number(octet);
    const int b = octet & 252;
    const QString prefix = QStringLiteral("10.") + o + QLatin1Char('.');
    HotspotNetwork n;
    n.octet = octet;
    n.gateway = prefix + o + QStringLiteral(".254");
    n.network = prefix + QString::number(b) + QStringLiteral(".0");
    n.poolRanges = poolRangesAvoiding(prefix + QString::number(b) + QStringLiteral(".1-") + prefix +
                                          QString::number(b + 3) + QStringLiteral(".253"),
                                      {n.gateway});
    return n;
}

int nextHotspotVlanId(const RouterRows& vlans, const RouterRows& bridgeVlans) {
    QSet<qint64> used{10, 20, 30};
    for (const RouterRow& r : vlans) {
        bool ok = false;
        const qint64 id = rowText(r, QStringLiteral("vlan-id")).toLongLong(&ok);
        if (ok) used.insert(id);
    }
    // A bridge VLAN row's "vlan-ids" is a list of ids and ranges.
    for (const RouterRow& r : bridgeVlans)
        for (const int id : vlanIdsOf(rowText(r, QStringLiteral("vlan-ids")))) used.insert(id);
    int id = 100;
    while (used.contains(id)) ++id;
    return id;
}

std::optional<int> nextHotspotSecondOctet(const RouterRows& addresses) {
    QSet<int> taken{10, 20};
    for (const RouterRow& r : addresses) {
        const QStringList parts =
            rowText(r, QStringLiteral("address")).section(QLatin1Char('/'), 0, 0).split(QLatin1Char('.'));
        if (parts.size() != 4 || parts.first() != QLatin1String("10")) continue;
        bool ok = false;
        const int second = parts.at(1).toInt(&ok);
        if (ok) taken.insert(second);
    }
    for (int o = 30; o <= 250; o += 10)
        if (!taken.contains(o)) return o;
    return std::nullopt;
}

bool isBaseLayoutVlan(const QString& name) {
    return name == QLatin1String("vlan_hotspot") || name == QLatin1String("vlan_pppoe") ||
           name == QLatin1String("vlan_mgmt");
}

} // namespace qm
