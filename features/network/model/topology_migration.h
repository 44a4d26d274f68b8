#pragma once

// The one-time lift of the network-map customisations older versions kept in
// this device's preferences: which keys hold them, the nodes they give for one
// scan, and what to do now. Nothing of the old preferences is ever deleted.

#include "features/network/model/topology_node.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace qm {

enum class TopologyMigrationStep { wait, skip, markDone, topUp, lift };

class TopologyMigration {
public:
    static inline const QString kMigratedKey = QStringLiteral("topology_cloud_migrated_v1");
    static inline const QString kMigratedRouterKey = QStringLiteral("topology_cloud_migrated_router_v1");

    static bool hasAnyLegacyPrefs(const QStringList& keys);
    // The legacy nodes of one scan's access points (by MAC as found) and ports.
    static QMap<QString, LegacyTopologyNode> readLegacy(const QStringList& accessPointMacs,
                                                        const QStringList& portNames, const QVariantMap& values);
    static TopologyMigrationStep decide(bool migrated, bool hasLegacy, const QString& routerId,
                                        const std::optional<QString>& migratedRouter, bool cloudHasNodes,
                                        bool scanHasDevices);
};

} // namespace qm
