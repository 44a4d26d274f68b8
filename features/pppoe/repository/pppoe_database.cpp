#include "features/pppoe/repository/pppoe_database.h"

#include "core/utils/app_exception.h"
#include "core/utils/app_paths.h"
#include "core/utils/private_file.h"
#include "features/pppoe/pppoe_log.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>
#include <QUuid>

namespace qm {

namespace pppoe_database_detail {
namespace {

[[noreturn]] void fail(const QString& file, const QSqlError& error) {
    throw AppException(file + QStringLiteral(": ") + error.text(), FailureKind::storage);
}

} // namespace
} // namespace pppoe_database_detail

PppoeDatabase::PppoeDatabase(QString file, QStringList createStatements, QString path)
    : file_(std::move(file)), create_(std::move(createStatements)), path_(std::move(path)),
      connection_(QStringLiteral("qm_pppoe_") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    if (path_.isEmpty()) path_ = QDir(AppPaths::databasesDir()).filePath(file_);
}

PppoeDatabase::~PppoeDatabase() {
    if (!QSqlDatabase::contains(connection_)) return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

QSqlDatabase PppoeDatabase::handle() {
    using pppoe_database_detail::fail;
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isOpen()) return db;
    }
    if (!makePrivateFolder(QFileInfo(path_).absolutePath()))
        throw AppException(file_ + QStringLiteral(": its folder could not be made"), FailureKind::storage);
    // Payments and customer details are the user's alone.
    makePrivateDatabaseFile(path_);
    QSqlDatabase db = QSqlDatabase::contains(connection_)
                          ? QSqlDatabase::database(connection_, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path_);
    if (!db.open()) fail(file_, db.lastError());
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        const QSqlError error = version.lastError();
        db.close();
        fail(file_, error);
    }
    if (version.value(0).toInt() >= 1) return db;
    version.finish();
    // Version 1: the statements and the version in one transaction.
    if (!db.transaction()) fail(file_, db.lastError());
    QStringList steps = create_;
    steps << QStringLiteral("PRAGMA user_version = 1");
    for (const QString& statement : steps) {
        QSqlQuery q(db);
        if (!q.exec(statement)) {
            const QSqlError error = q.lastError();
            db.rollback();
            db.close();
            fail(file_, error);
        }
    }
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        db.close();
        fail(file_, error);
    }
    qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeDb] %1 created at version 1").arg(file_);
    return db;
}

QSqlQuery PppoeDatabase::run(const QString& sql, const QVariantList& values) {
    QSqlQuery q(handle());
    if (!q.prepare(sql)) pppoe_database_detail::fail(file_, q.lastError());
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec()) pppoe_database_detail::fail(file_, q.lastError());
    return q;
}

QVariantMap PppoeDatabase::rowOf(const QSqlQuery& query) {
    const QSqlRecord record = query.record();
    QVariantMap row;
    for (int i = 0; i < record.count(); ++i) row.insert(record.fieldName(i), record.value(i));
    return row;
}

} // namespace qm
