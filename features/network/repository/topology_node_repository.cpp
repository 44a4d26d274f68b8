#include "features/network/repository/topology_node_repository.h"

#include "core/services/log/desktop_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/network/model/topology_image_jpeg.h"
#include "features/network/repository/topology_photo_cache.h"
#include "features/network/network_log.h"
#include "features/network/model/topology_node_key.h"
#include "platform/cloud/document_store.h"
#include "platform/cloud/file_storage.h"
#include "platform/cloud/opened_fields.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace qm {

namespace topology_node_repository_detail {
namespace {

QString errorText(std::exception_ptr e) { return failureText(e); }

QString collectionOf(const QString& routerId) {
    return QStringLiteral("routers/") + routerId + QStringLiteral("/topology_nodes");
}

} // namespace
} // namespace topology_node_repository_detail

namespace tnr = topology_node_repository_detail;

TopologyNodeRepository::TopologyNodeRepository(Deps deps, TopologyPhotoCache& cache)
    : deps_(std::move(deps)), cache_(cache) {}

void TopologyNodeRepository::log(const QString& text) const {
    qCDebug(lcNetwork).noquote() << QStringLiteral("[TopologyNodeRepository] ") + text;
    DesktopLog::write(QStringLiteral("[topology] ") + text);
}

std::optional<QString> TopologyNodeRepository::photoPathFor(const QString& nodeKey, const QString& routerId,
                                                            const QString& shopId) {
    const QString r = routerId.trimmed(), s = shopId.trimmed();
    if (r.isEmpty() || s.isEmpty() || !TopologyNodeKey::isValid(nodeKey)) return std::nullopt;
    // Ids name path segments: nothing that could step outside them.
    if (r.contains(QLatin1Char('/')) || s.contains(QLatin1Char('/')) || r == QLatin1String("..") ||
        s == QLatin1String(".."))
        return std::nullopt;
    return QStringLiteral("shops/") + s + QStringLiteral("/routers/") + r + QStringLiteral("/topology/") + nodeKey +
           QStringLiteral(".jpg");
}

TopologyNodeError TopologyNodeRepository::classify(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutException&) {
        return TopologyNodeError::offline;
    } catch (const cloud::CloudException& e) {
        const QString& c = e.code();
        if (c == QLatin1String("permission-denied") || c == QLatin1String("unauthorized") ||
            c == QLatin1String("unauthenticated"))
            return TopologyNodeError::denied;
        if (c == QLatin1String("unavailable") || c == QLatin1String("deadline-exceeded") ||
            c == QLatin1String("retry-limit-exceeded") || c == QLatin1String("network-request-failed"))
            return TopologyNodeError::offline;
        return TopologyNodeError::unknown;
    } catch (...) {
        return TopologyNodeError::unknown;
    }
}

QString TopologyNodeRepository::newToken() {
    qint64 micros = deps_.clock->now().toMSecsSinceEpoch() * 1000;
    if (micros <= lastTokenMicros_) micros = lastTokenMicros_ + 1;
    lastTokenMicros_ = micros;
    return QString::number(micros, 36).toLower();
}

bool TopologyNodeRepository::ready(const QString& routerId, const QString& nodeKey) const {
    if (routerId.trimmed().isEmpty() || routerId.contains(QLatin1Char('/')) || !TopologyNodeKey::isValid(nodeKey))
        return false;
    if (!deps_.documents || !deps_.storage || !deps_.clock) return false;
    return deps_.signedInUid && deps_.signedInUid().has_value();
}

QCoro::Task<std::optional<QHash<QString, TopologyNodeData>>> TopologyNodeRepository::loadNodes(QString routerId) {
    const QString r = routerId.trimmed();
    if (r.isEmpty() || r.contains(QLatin1Char('/'))) co_return std::nullopt;
    try {
        if (!deps_.documents || !deps_.clock) throw AppException(QStringLiteral("no cloud"));
        const cloud::Query all(tnr::collectionOf(r));
        QCoro::Task<cloud::QuerySnapshot> call = withDeadline(*deps_.clock, kCallLimit, deps_.documents->query(all));
        cloud::QuerySnapshot snap = co_await std::move(call);
        QHash<QString, TopologyNodeData> out;
        for (const cloud::DocumentSnapshot& d : snap.docs) {
            if (!TopologyNodeKey::isValid(d.id)) {
                log(QStringLiteral("ignoring unrecognised node key \"") + d.id + QLatin1Char('"'));
                continue;
            }
            out.insert(d.id, TopologyNodeData::fromMap(d.data));
        }
        co_return out;
    } catch (...) {
        log(QStringLiteral("loadNodes(") + r + QStringLiteral(") failed: ") + tnr::errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> TopologyNodeRepository::hasNodes(QString routerId) {
    const QString r = routerId.trimmed();
    if (r.isEmpty()) co_return false;
    try {
        if (!deps_.documents || !deps_.clock) throw AppException(QStringLiteral("no cloud"));
        cloud::Query q(tnr::collectionOf(r));
        q.limitCount = 1;
        QCoro::Task<cloud::QuerySnapshot> call = withDeadline(*deps_.clock, kCallLimit, deps_.documents->query(q));
        cloud::QuerySnapshot snap = co_await std::move(call);
        co_return !snap.docs.empty();
    } catch (...) {
        log(QStringLiteral("hasNodes(") + r + QStringLiteral(") failed: ") + tnr::errorText(std::current_exception()));
    }
    co_return true;
}

QCoro::Task<TopologyNodeResult> TopologyNodeRepository::write(TopologyNodeData record, QString nodeKey,
                                                              QVariantMap fields, QString routerId, QVariantMap held) {
    if (!ready(routerId, nodeKey)) co_return TopologyNodeResult::notReady();
    fields.insert(QStringLiteral("updated_at"), cloud::FieldValue::serverTimestamp());
    fields.insert(QStringLiteral("updated_by"), deps_.signedInUid().value_or(QString()));
    const QString path = tnr::collectionOf(routerId.trimmed()) + QLatin1Char('/') + nodeKey;
    try {
        QCoro::Task<> sent = held.isEmpty() ? deps_.documents->set(path, fields, true)
                                            : cloud::updateUnchanged(*deps_.documents, path, held, fields);
        QCoro::Task<> call = withDeadline(*deps_.clock, kCallLimit, std::move(sent));
        co_await std::move(call);
        co_return TopologyNodeResult{TopologyNodeError::none, record, std::nullopt};
    } catch (const cloud::DocumentChanged&) {
        log(QStringLiteral("write(") + nodeKey + QStringLiteral(") refused: changed on another device"));
        co_return TopologyNodeResult{TopologyNodeError::changedElsewhere, std::nullopt, std::nullopt};
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        log(QStringLiteral("write(") + nodeKey + QStringLiteral(") failed: ") + tnr::errorText(e));
        co_return TopologyNodeResult{classify(e), std::nullopt, std::nullopt};
    }
}

QCoro::Task<TopologyNodeResult> TopologyNodeRepository::saveNameAndIcon(TopologyNodeData current, QString icon,
                                                                        QString name, QString nodeKey,
                                                                        QString routerId) {
    const QString n = name.trimmed(), i = icon.trimmed();
    // Only what this edit changed: another device's change of the other stays.
    QVariantMap fields;
    if (n != current.name) fields.insert(QStringLiteral("name"), n);
    if (i != current.icon) fields.insert(QStringLiteral("icon"), i);
    TopologyNodeData::Changes c;
    c.name = n;
    c.icon = i;
    const TopologyNodeData record = current.copyWith(c);
    if (fields.isEmpty()) {
        if (!ready(routerId, nodeKey)) co_return TopologyNodeResult::notReady();
        co_return TopologyNodeResult{TopologyNodeError::none, record, std::nullopt};
    }
    QCoro::Task<TopologyNodeResult> call = write(record, nodeKey, fields, routerId);
    TopologyNodeResult result = co_await std::move(call);
    co_return result;
}

QCoro::Task<TopologyNodeResult> TopologyNodeRepository::savePhoto(TopologyNodeData current, QString nodeKey,
                                                                  QByteArray bytes, QString routerId, QString shopId) {
    const std::optional<QString> path = photoPathFor(nodeKey, routerId, shopId);
    if (!ready(routerId, nodeKey) || !path) co_return TopologyNodeResult::notReady();
    // Downscaled on a worker thread; on the calling one when the worker fails.
    std::optional<QByteArray> jpeg;
    bool ran = false;
    try {
        const QByteArray raw = bytes;
        QFuture<std::optional<QByteArray>> future = QtConcurrent::run([raw] { return downscaleTopologyJpeg(raw); });
        auto finishing = qCoro(future).waitForFinished();
        co_await std::move(finishing);
        jpeg = future.result();
        ran = true;
    } catch (...) {
        log(QStringLiteral("savePhoto(") + nodeKey + QStringLiteral("): downscale isolate failed: ") +
            tnr::errorText(std::current_exception()));
    }
    if (!ran) jpeg = downscaleTopologyJpeg(bytes);
    if (!jpeg) co_return TopologyNodeResult{TopologyNodeError::badImage, std::nullopt, std::nullopt};
    if (jpeg->size() > kMaxPhotoBytes) {
        log(QStringLiteral("savePhoto(") + nodeKey + QStringLiteral("): ") + QString::number(jpeg->size()) +
            QStringLiteral(" bytes after downscale"));
        co_return TopologyNodeResult{TopologyNodeError::tooLarge, std::nullopt, std::nullopt};
    }
    const QString token = newToken();
    try {
        const QString contentType = QStringLiteral("image/jpeg");
        QCoro::Task<> call = withDeadline(*deps_.clock, kCallLimit, deps_.storage->put(*path, *jpeg, contentType));
        co_await std::move(call);
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        log(QStringLiteral("savePhoto(") + nodeKey + QStringLiteral("): upload failed: ") + tnr::errorText(e));
        co_return TopologyNodeResult{classify(e), std::nullopt, std::nullopt};
    }
    TopologyNodeData::Changes c;
    c.photoPath = *path;
    c.photoToken = token;
    QVariantMap fields{{QStringLiteral("photo_path"), *path}, {QStringLiteral("photo_token"), token}};
    const TopologyNodeData changed = current.copyWith(c);
    QCoro::Task<TopologyNodeResult> call = write(changed, nodeKey, fields, routerId);
    TopologyNodeResult result = co_await std::move(call);
    if (result.outcome != TopologyNodeError::none) co_return result;
    cache_.write(routerId.trimmed(), nodeKey, token, *jpeg);
    result.savedPhoto = *jpeg;
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> TopologyNodeRepository::fetchPhoto(TopologyNodeData current, QString nodeKey,
                                                                          QString routerId, QString shopId) {
    if (!current.hasPhoto() || !deps_.storage || !deps_.clock) co_return std::nullopt;
    const std::optional<QString> expected = photoPathFor(nodeKey, routerId, shopId);
    if (!expected || *current.photoPath != *expected) {
        log(QStringLiteral("fetchPhoto(") + nodeKey + QStringLiteral("): refusing unexpected path \"") +
            *current.photoPath + QLatin1Char('"'));
        co_return std::nullopt;
    }
    try {
        QCoro::Task<QByteArray> call = withDeadline(*deps_.clock, kCallLimit, deps_.storage->get(*expected));
        const QByteArray bytes = co_await std::move(call);
        if (bytes.isEmpty()) co_return std::nullopt;
        const QString token = current.photoToken.value_or(QString());
        if (!token.isEmpty()) cache_.write(routerId.trimmed(), nodeKey, token, bytes);
        co_return bytes;
    } catch (...) {
        log(QStringLiteral("fetchPhoto(") + nodeKey + QStringLiteral(") failed: ") +
            tnr::errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<TopologyNodeResult> TopologyNodeRepository::removePhoto(TopologyNodeData current, QString nodeKey,
                                                                    QString routerId, QString shopId) {
    TopologyNodeData::Changes c;
    c.clearPhoto = true;
    QVariantMap fields{{QStringLiteral("photo_path"), QVariant()}, {QStringLiteral("photo_token"), QVariant()}};
    const TopologyNodeData changed = current.copyWith(c);
    // Only the photo the map showed is removed: one replaced on another device meanwhile stays.
    const QVariantMap shown{
        {QStringLiteral("photo_token"), current.photoToken ? QVariant(*current.photoToken) : QVariant()}};
    QCoro::Task<TopologyNodeResult> call = write(changed, nodeKey, fields, routerId, shown);
    TopologyNodeResult result = co_await std::move(call);
    if (result.outcome != TopologyNodeError::none) co_return result;
    cache_.remove(routerId.trimmed(), nodeKey);
    if (const std::optional<QString> path = photoPathFor(nodeKey, routerId, shopId)) {
        try {
            QCoro::Task<> call = withDeadline(*deps_.clock, kCallLimit, deps_.storage->remove(*path));
            co_await std::move(call);
        } catch (...) {
            log(QStringLiteral("removePhoto(") + nodeKey + QStringLiteral("): object delete failed: ") +
                tnr::errorText(std::current_exception()));
        }
    }
    co_return result;
}

QCoro::Task<int> TopologyNodeRepository::migrate(QMap<QString, LegacyTopologyNode> legacy, QString routerId,
                                                 QString shopId) {
    if (legacy.isEmpty() || routerId.trimmed().isEmpty() || shopId.trimmed().isEmpty()) co_return -1;
    int uploaded = 0, failed = 0;
    for (auto it = legacy.cbegin(); it != legacy.cend(); ++it) {
        const QString key = it.key();
        const LegacyTopologyNode entry = it.value();
        bool ok = false;
        try {
            bool done = true;
            if (!entry.node.name.isEmpty() || !entry.node.icon.isEmpty()) {
                // Lifted onto an empty record: both are written.
                QCoro::Task<TopologyNodeResult> call =
                    saveNameAndIcon(TopologyNodeData{}, entry.node.icon, entry.node.name, key, routerId);
                const TopologyNodeResult named = co_await std::move(call);
                done = named.outcome == TopologyNodeError::none;
            }
            ok = done;
            if (done && entry.photo) {
                QCoro::Task<TopologyNodeResult> call = savePhoto(entry.node, key, *entry.photo, routerId, shopId);
                const TopologyNodeResult photo = co_await std::move(call);
                ok = photo.outcome == TopologyNodeError::none;
            }
        } catch (...) {
            log(QStringLiteral("migrate: node ") + key + QStringLiteral(" failed: ") +
                tnr::errorText(std::current_exception()));
            ok = false;
        }
        ok ? ++uploaded : ++failed;
    }
    log(QStringLiteral("migrate(") + routerId + QStringLiteral("): ") + QString::number(uploaded) +
        QStringLiteral(" uploaded, ") + QString::number(failed) + QStringLiteral(" failed"));
    co_return failed > 0 ? -1 : uploaded;
}

} // namespace qm
