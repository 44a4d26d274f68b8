#include "app/startup/cache_repair.h"
#include "app/app_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qm {

namespace {

class RepairFailure {
public:
    explicit RepairFailure(QString why) : why_(std::move(why)) {}
    const QString& why() const { return why_; }

private:
    QString why_;
};

QFileInfoList folders(const QString& path) {
    QDir dir(path);
    if (!dir.exists()) throw RepairFailure(QStringLiteral("cannot list ") + path);
    return dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
}

} // namespace

QStringList CacheRepair::repairFirestoreCacheIfCorrupt(const QString& localAppData) {
    QStringList lines;
    if (localAppData.isEmpty()) return lines;
    const QString root = QDir(localAppData).filePath(QStringLiteral("firestore"));
    if (!QFileInfo(root).isDir()) return lines;
    try {
        for (const QFileInfo& first : folders(root)) {
            for (const QFileInfo& second : folders(first.absoluteFilePath())) {
                const QString store = QDir(second.absoluteFilePath()).filePath(QStringLiteral("main"));
                if (!QFileInfo(store).isDir()) continue;
                const QString current = QDir(store).filePath(QStringLiteral("CURRENT"));
                if (!QFileInfo::exists(current)) continue;
                QFile f(current);
                if (!f.open(QIODevice::ReadOnly)) throw RepairFailure(QStringLiteral("cannot read ") + current);
                const QString name = QString::fromUtf8(f.readAll()).trimmed();
                if (name.isEmpty()) continue;
                if (QFileInfo::exists(QDir(store).filePath(name))) continue;
                const QString line = QStringLiteral("AppStartup: Firestore cache at ") + store +
                                     QStringLiteral(" is corrupt (CURRENT -> ") + name +
                                     QStringLiteral(", which does not exist). Clearing it so the SDK can recreate it "
                                                    "instead of aborting the process.");
                qCDebug(lcApp).noquote() << line;
                lines << line;
                if (!QDir(store).removeRecursively()) throw RepairFailure(QStringLiteral("cannot delete ") + store);
            }
        }
    } catch (const RepairFailure& e) {
        // A repair that cannot finish is logged and skipped; start-up goes on.
        const QString line = QStringLiteral("AppStartup: Firestore cache check skipped: ") + e.why();
        qCDebug(lcApp).noquote() << line;
        lines << line;
    }
    return lines;
}

} // namespace qm
