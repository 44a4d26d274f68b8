#pragma once

// One of the PPPoE service's own SQLite files in the databases folder: made
// private, opened once and created at version 1 by its statements.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace qm {

class PppoeDatabase {
public:
    // `file` is a name in the databases folder unless `path` names the file.
    PppoeDatabase(QString file, QStringList createStatements, QString path = QString());
    ~PppoeDatabase();
    PppoeDatabase(const PppoeDatabase&) = delete;
    PppoeDatabase& operator=(const PppoeDatabase&) = delete;

    // The open handle; the first call opens and creates the file. Throws a
    // storage failure when it cannot.
    QSqlDatabase handle();
    const QString& path() const { return path_; }

    // A prepared statement over the handle, its values bound in order; throws
    // a storage failure when the database refuses it.
    QSqlQuery run(const QString& sql, const QVariantList& values = {});
    // A NOT NULL text column's value: a null text becomes "".
    static QString text(const QString& value) { return value.isNull() ? QStringLiteral("") : value; }
    // The query's current row by column name.
    static QVariantMap rowOf(const QSqlQuery& query);

private:
    QString file_;
    QStringList create_;
    QString path_;
    QString connection_;
};

} // namespace qm
