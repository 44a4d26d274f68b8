#pragma once

// The network map's photos on this device: one folder per router under
// "topology_photos" in the application-support folder, one file per node
// photo named "<node key>-<token>.jpg". Every operation swallows its own
// failures (a debug line) so the map keeps working from what is there.

#include "features/network/model/topology_node.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

class TopologyPhotoCache {
public:
    // `appSupportDir` gives the application-support folder.
    explicit TopologyPhotoCache(std::function<QString()> appSupportDir);

    QHash<QString, TopologyPhoto> readAll(const QString& routerId);
    void write(const QString& routerId, const QString& nodeKey, const QString& token, const QByteArray& bytes);
    void remove(const QString& routerId, const QString& nodeKey);

    // A file name's key and token: "<key>-<token>.jpg" split at the last "-".
    struct Parsed {
        QString key;
        QString token;
    };
    static std::optional<Parsed> parseFileName(const QString& fileName);
    // Whether a router id may name a folder, and a token a file.
    static bool isSafeRouterId(const QString& routerId);
    static bool isSafeToken(const QString& token);

private:
    std::optional<QString> baseDir();
    // The router's folder; none for an unsafe id or when there is no base folder.
    std::optional<QString> routerDir(const QString& routerId);
    void sweep(const QString& routerId, const QString& nodeKey, const QString& keep);

    std::function<QString()> appSupportDir_;
    std::optional<QString> base_;
};

} // namespace qm
