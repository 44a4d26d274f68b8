#include "features/network/model/topology_migration.h"

#include "features/network/model/topology_node_key.h"

namespace qm {

namespace topology_migration_detail {
namespace {

std::optional<QByteArray> photoOf(const QVariant& value) {
    const QString text = value.toString().trimmed();
    const QString part = text.section(QLatin1Char('|'), 0, 0);
    if (part.isEmpty()) return std::nullopt;
    // A text of other than Latin-1 is no Base64 either.
    if (part.toLatin1() != part.toUtf8()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(part.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    return decoded.decoded;
}

} // namespace
} // namespace topology_migration_detail

namespace tmig = topology_migration_detail;

bool TopologyMigration::hasAnyLegacyPrefs(const QStringList& keys) {
    for (const QString& k : keys) {
        if (k == QLatin1String("gateway_alias") || k == QLatin1String("gateway_icon") ||
            k == QLatin1String("gateway_image"))
            return true;
        for (const char* prefix : {"port_node_alias_", "port_icon_", "port_image_", "ap_alias_"})
            if (k.startsWith(QLatin1String(prefix))) return true;
    }
    return false;
}

QMap<QString, LegacyTopologyNode> TopologyMigration::readLegacy(const QStringList& accessPointMacs,
                                                                const QStringList& portNames,
                                                                const QVariantMap& values) {
    struct Candidate {
        QString key, nameKey, iconKey, photoKey, defaultName;
    };
    QList<Candidate> candidates{{QStringLiteral("gateway"), QStringLiteral("gateway_alias"),
                                 QStringLiteral("gateway_icon"), QStringLiteral("gateway_image"),
                                 QStringLiteral("Gateway")}};
    for (const QString& port : portNames) {
        const QString form = port.trimmed().toLower();
        if (form.isEmpty()) continue;
        candidates.append({QStringLiteral("port-") + TopologyNodeKey::sanitise(form),
                           QStringLiteral("port_node_alias_") + form, QStringLiteral("port_icon_") + form,
                           QStringLiteral("port_image_") + form, QStringLiteral("Port")});
    }
    for (const QString& mac : accessPointMacs) {
        const auto key = TopologyNodeKey::forAccessPoint(mac);
        if (!key) continue;
        candidates.append({*key, QStringLiteral("ap_alias_") + mac, QString(), QString(), QString()});
    }
    QMap<QString, LegacyTopologyNode> out;
    for (const Candidate& c : candidates) {
        LegacyTopologyNode node;
        QString name = values.value(c.nameKey).toString().trimmed();
        if (name == c.defaultName) name.clear();
        node.node.name = name;
        if (!c.iconKey.isEmpty()) node.node.icon = values.value(c.iconKey).toString().trimmed();
        if (!c.photoKey.isEmpty() && values.contains(c.photoKey)) node.photo = tmig::photoOf(values.value(c.photoKey));
        if (node.node.name.isEmpty() && node.node.icon.isEmpty() && !node.photo) continue;
        out.insert(c.key, node);
    }
    return out;
}

TopologyMigrationStep TopologyMigration::decide(bool migrated, bool hasLegacy, const QString& routerId,
                                                const std::optional<QString>& migratedRouter, bool cloudHasNodes,
                                                bool scanHasDevices) {
    if (routerId.isEmpty()) return TopologyMigrationStep::wait;
    if (!hasLegacy) return migrated ? TopologyMigrationStep::skip : TopologyMigrationStep::markDone;
    if (migrated) return migratedRouter == routerId ? TopologyMigrationStep::topUp : TopologyMigrationStep::skip;
    if (migratedRouter && *migratedRouter != routerId) return TopologyMigrationStep::skip;
    if (scanHasDevices && (migratedRouter || !cloudHasNodes)) return TopologyMigrationStep::lift;
    return TopologyMigrationStep::wait;
}

} // namespace qm
