#pragma once

#include <QString>

namespace qm {

// Where the app keeps its files. The roots can be overridden (tests, portable runs).
class AppPaths {
public:
    // The per-user application-support folder (created on demand).
    static QString appSupportDir();
    // The log folder inside it.
    static QString logsDir();
    // The SQLite databases folder under the working directory.
    static QString databasesDir();

    static void setAppSupportDirOverride(const QString& dir);
    static void setDatabasesDirOverride(const QString& dir);
};

} // namespace qm
