#include "core/utils/module_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <sys/stat.h>
#include <unistd.h>

namespace qm {

std::optional<QString> unsafeModuleFile(const QString& path) {
    if (!QFileInfo(path).isAbsolute()) return QStringLiteral("not an absolute path");
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("not found");
    if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return QStringLiteral("owned by another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return QStringLiteral("writable by other users");
    return std::nullopt;
}

QString moduleBesideProgram(const QString& fileName) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/") + fileName);
}

Outcome<QFunctionPointer> moduleEntry(const QString& path, const char* entryName) {
    if (const auto why = unsafeModuleFile(path)) return Failure{FailureKind::general, *why};
    QLibrary library(QFileInfo(path).canonicalFilePath());
    if (!library.load()) return Failure{FailureKind::general, library.errorString()};
    const QFunctionPointer entry = library.resolve(entryName);
    if (!entry) return Failure{FailureKind::general, QStringLiteral("no entry point")};
    return entry;
}

} // namespace qm
