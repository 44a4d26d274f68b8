#include "features/network/repository/topology_photo_cache.h"

#include "features/network/network_log.h"
#include "features/network/model/topology_node_key.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace qm {

namespace topology_photo_cache_detail {
namespace {

void debugLine(const QString& line) { qCDebug(lcNetwork).noquote() << line; }

} // namespace
} // namespace topology_photo_cache_detail

namespace tpc = topology_photo_cache_detail;

TopologyPhotoCache::TopologyPhotoCache(std::function<QString()> appSupportDir)
    : appSupportDir_(std::move(appSupportDir)) {}

bool TopologyPhotoCache::isSafeRouterId(const QString& routerId) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(routerId).hasMatch();
}

bool TopologyPhotoCache::isSafeToken(const QString& token) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-z]{1,32}$"));
    return pattern.match(token).hasMatch();
}

std::optional<TopologyPhotoCache::Parsed> TopologyPhotoCache::parseFileName(const QString& fileName) {
    if (!fileName.endsWith(QLatin1String(".jpg"))) return std::nullopt;
    const QString rest = fileName.chopped(4);
    const qsizetype cut = rest.lastIndexOf(QLatin1Char('-'));
    if (cut <= 0 || cut == rest.size() - 1) return std::nullopt;
    return Parsed{rest.left(cut), rest.mid(cut + 1)};
}

std::optional<QString> TopologyPhotoCache::baseDir() {
    if (base_) return base_;
    const QString support = appSupportDir_ ? appSupportDir_() : QString();
    if (support.isEmpty()) {
        tpc::debugLine(QStringLiteral("TopologyPhotoCache: no cache directory: no application-support folder"));
        return std::nullopt;
    }
    const QString path = QDir(support).filePath(QStringLiteral("topology_photos"));
    if (!QDir().mkpath(path)) {
        tpc::debugLine(QStringLiteral("TopologyPhotoCache: no cache directory: cannot make ") + path);
        return std::nullopt;
    }
    base_ = path;
    return base_;
}

std::optional<QString> TopologyPhotoCache::routerDir(const QString& routerId) {
    if (!isSafeRouterId(routerId)) return std::nullopt;
    const auto base = baseDir();
    if (!base) return std::nullopt;
    return QDir(*base).filePath(routerId);
}

QHash<QString, TopologyPhoto> TopologyPhotoCache::readAll(const QString& routerId) {
    QHash<QString, TopologyPhoto> out;
    const auto dir = routerDir(routerId);
    if (!dir || !QFileInfo(*dir).isDir()) return out;
    const QFileInfoList files = QDir(*dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& f : files) {
        const auto parsed = parseFileName(f.fileName());
        if (!parsed || !TopologyNodeKey::isValid(parsed->key) || !isSafeToken(parsed->token)) continue;
        QFile file(f.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        if (bytes.isEmpty()) continue;
        out.insert(parsed->key, TopologyPhoto{bytes, parsed->token});
    }
    return out;
}

void TopologyPhotoCache::write(const QString& routerId, const QString& nodeKey, const QString& token,
                               const QByteArray& bytes) {
    if (!TopologyNodeKey::isValid(nodeKey) || !isSafeToken(token)) {
        tpc::debugLine(QStringLiteral("TopologyPhotoCache: write ") + nodeKey + QStringLiteral(" failed: bad name"));
        return;
    }
    const auto dir = routerDir(routerId);
    if (!dir) return;
    if (!QDir().mkpath(*dir)) {
        tpc::debugLine(QStringLiteral("TopologyPhotoCache: mkdir failed: ") + *dir);
        return;
    }
    const QString path = QDir(*dir).filePath(nodeKey + QLatin1Char('-') + token + QStringLiteral(".jpg"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        tpc::debugLine(QStringLiteral("TopologyPhotoCache: write ") + nodeKey + QStringLiteral(" failed: ") +
                       file.errorString());
        return;
    }
    sweep(routerId, nodeKey, path);
}

void TopologyPhotoCache::remove(const QString& routerId, const QString& nodeKey) { sweep(routerId, nodeKey, {}); }

void TopologyPhotoCache::sweep(const QString& routerId, const QString& nodeKey, const QString& keep) {
    const auto dir = routerDir(routerId);
    if (!dir || !QFileInfo(*dir).isDir()) return;
    const QFileInfoList files = QDir(*dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& f : files) {
        if (f.filePath() == keep) continue;
        const auto parsed = parseFileName(f.fileName());
        if (parsed && parsed->key == nodeKey) QFile::remove(f.filePath());
    }
}

} // namespace qm
