#include "core/utils/app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace qm {

namespace {
QString& supportOverride() {
    static QString s;
    return s;
}
QString& databasesOverride() {
    static QString s;
    return s;
}
} // namespace

QString AppPaths::appSupportDir() {
    if (!supportOverride().isEmpty()) return supportOverride();
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return {};
    return QDir(base).filePath(QStringLiteral("Quillmeade"));
}

QString AppPaths::logsDir() {
    const QString support = appSupportDir();
    return support.isEmpty() ? QString() : QDir(support).filePath(QStringLiteral("logs"));
}

QString AppPaths::databasesDir() {
    if (!databasesOverride().isEmpty()) return databasesOverride();
    return QDir::current().filePath(QStringLiteral("databases"));
}

void AppPaths::setAppSupportDirOverride(const QString& dir) { supportOverride() = dir; }
void AppPaths::setDatabasesDirOverride(const QString& dir) { databasesOverride() = dir; }

} // namespace qm
