#pragma once

// The network map's customisations in the cloud: one document per node under
// routers/{router}/topology_nodes, one JPEG per node photo in file storage at
// shops/{shop}/routers/{router}/topology/{key}.jpg, and the device's photo
// cache. Every cloud call waits at most 10 s; no call throws: reads give none
// (or true for hasNodes) and writes a result with the classified error.

#include "features/network/model/topology_node.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

class Clock;
class TopologyPhotoCache;

namespace cloud {
class DocumentStore;
class FileStorage;
} // namespace cloud

class TopologyNodeRepository {
public:
    static constexpr std::chrono::milliseconds kCallLimit{10'000};
    static constexpr qsizetype kMaxPhotoBytes = 1'048'575;

    struct Deps {
        cloud::DocumentStore* documents = nullptr;
        cloud::FileStorage* storage = nullptr;
        // The signed-in user's uid, none when nobody is signed in.
        std::function<std::optional<QString>()> signedInUid;
        Clock* clock = nullptr;
    };
    TopologyNodeRepository(Deps deps, TopologyPhotoCache& cache);

    TopologyPhotoCache& cache() { return cache_; }

    static std::optional<QString> photoPathFor(const QString& nodeKey, const QString& routerId, const QString& shopId);

    QCoro::Task<std::optional<QHash<QString, TopologyNodeData>>> loadNodes(QString routerId);
    QCoro::Task<bool> hasNodes(QString routerId);
    QCoro::Task<TopologyNodeResult> saveNameAndIcon(TopologyNodeData current, QString icon, QString name,
                                                    QString nodeKey, QString routerId);
    QCoro::Task<TopologyNodeResult> savePhoto(TopologyNodeData current, QString nodeKey, QByteArray bytes,
                                              QString routerId, QString shopId);
    QCoro::Task<std::optional<QByteArray>> fetchPhoto(TopologyNodeData current, QString nodeKey, QString routerId,
                                                      QString shopId);
    QCoro::Task<TopologyNodeResult> removePhoto(TopologyNodeData current, QString nodeKey, QString routerId,
                                                QString shopId);
    // Lifts the legacy nodes in order; -1 when any failed (or nothing could be sent), else how many.
    QCoro::Task<int> migrate(QMap<QString, LegacyTopologyNode> legacy, QString routerId, QString shopId);

    // The error a failure of a cloud call stands for.
    static TopologyNodeError classify(std::exception_ptr error);
    // A fresh photo token: the time in microseconds, base 36.
    QString newToken();

private:
    bool ready(const QString& routerId, const QString& nodeKey) const;
    // With `held`, the write lands only while the document still holds those fields (else changedElsewhere).
    QCoro::Task<TopologyNodeResult> write(TopologyNodeData record, QString nodeKey, QVariantMap fields,
                                          QString routerId, QVariantMap held = {});
    void log(const QString& text) const;

    Deps deps_;
    TopologyPhotoCache& cache_;
    qint64 lastTokenMicros_ = 0;
};

} // namespace qm
