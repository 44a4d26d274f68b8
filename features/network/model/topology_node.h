#pragma once

// The shop's customisation of one network-map node (name, icon, photo), the
// outcome of a write and what to do about a node's photo after a cloud load.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

struct TopologyNodeData {
    QString name;
    QString icon;
    std::optional<QString> photoPath;
    std::optional<QString> photoToken;

    bool hasPhoto() const { return photoPath && !photoPath->isEmpty(); }
    // From a cloud document's fields: a token without a path is dropped.
    static TopologyNodeData fromMap(const QVariantMap& fields);
    struct Changes {
        std::optional<QString> name;
        std::optional<QString> icon;
        std::optional<QString> photoPath;
        std::optional<QString> photoToken;
        bool clearPhoto = false;
    };
    TopologyNodeData copyWith(const Changes& c) const;
    bool operator==(const TopologyNodeData&) const = default;
};

// changedElsewhere: the record is no longer the one the change was chosen on (another device changed it).
enum class TopologyNodeError { none, notReady, denied, offline, badImage, tooLarge, unknown, changedElsewhere };

struct TopologyNodeResult {
    TopologyNodeError outcome = TopologyNodeError::unknown;
    std::optional<TopologyNodeData> savedNode;
    std::optional<QByteArray> savedPhoto;

    static TopologyNodeResult notReady() { return {TopologyNodeError::notReady, std::nullopt, std::nullopt}; }
};

// One cached photo.
struct TopologyPhoto {
    QByteArray bytes;
    QString token;
};

enum class TopologyPhotoAction { none, useCache, fetch };

TopologyPhotoAction topologyPhotoAction(const TopologyNodeData& record, const std::optional<TopologyPhoto>& cached);

// A customisation an older version kept on the device.
struct LegacyTopologyNode {
    TopologyNodeData node;
    std::optional<QByteArray> photo;
};

} // namespace qm
