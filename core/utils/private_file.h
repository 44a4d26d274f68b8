#pragma once

// The program's own files are the user's alone: folders 0700, files 0600.

#include <QIODevice>
#include <QString>

class QFile;

namespace qm {

// Creates `path` readable and writable by the user alone (0600) when it does
// not exist, and takes every other permission away from an existing file.
// Returns false when the file could be neither made nor changed.
bool makePrivateFile(const QString& path);

// Creates the folder and every missing parent with mode 0700 and sets an
// existing folder to 0700 (parents that already existed are left as they are).
// Returns false when the folder is not there afterwards.
bool makePrivateFolder(const QString& path);

// An SQLite database file made private as above, with the journal, -wal and
// -shm files it already has (SQLite gives the ones it makes later the mode of
// the database file).
bool makePrivateDatabaseFile(const QString& path);

// Opens `file` after making its folder and the file private as above.
bool openPrivateFile(QFile& file, QIODevice::OpenMode mode);

// Sets every folder at and below `root` to 0700 and every file to 0600;
// links are neither followed nor changed. Gives the number of entries changed.
int tightenPrivateTree(const QString& root);

} // namespace qm
