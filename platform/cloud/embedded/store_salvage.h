#pragma once

// Reads what is whole of a damaged SQLite file, page by page, without SQLite's
// own tree walk (which stops at the first page that is missing or torn): the
// schema from page 1, then every table's tree from its root as far as its
// pages are there, then the leaf pages no surviving tree reaches, each taken
// for the one table whose rows have that shape. A row whose bytes are not all
// there (a cell cut by the end of the file, a lost overflow page) is left out.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <map>
#include <vector>

namespace qm::cloud {

// One column's stored class, as a table's rows hold it.
enum class SalvageColumn { text, integer, blob, real, null, any };

// A table to read: its rowid table or its WITHOUT ROWID form, and the classes
// its records hold, in stored order (a WITHOUT ROWID table stores its key's
// columns first; an INTEGER PRIMARY KEY column is stored as null).
struct SalvageTable {
    QString name;
    bool withoutRowid = false;
    std::vector<SalvageColumn> columns;
};

struct SalvagedRow {
    qint64 rowid = 0;    // rowid tables only
    QVariantList values; // in stored order: text as QString, blob as QByteArray
};

struct SalvageResult {
    // False when the file is no SQLite database at all (its header is gone).
    bool readable = false;
    qint64 pages = 0; // whole pages in the file
    qint64 pagesInHeader = 0;
    std::map<QString, std::vector<SalvagedRow>> rows; // by table name
};

// Reads the tables of `tables` from the bytes of a database file.
SalvageResult salvageTables(const QByteArray& file, const std::vector<SalvageTable>& tables);

// As above, from a file on disk; a write-ahead log beside it is folded into a
// copy first, so its committed pages count.
SalvageResult salvageFile(const QString& path, const std::vector<SalvageTable>& tables);

} // namespace qm::cloud
