#include "core/services/vouchers/voucher_service.h"

#include "core/services/print/print_jobs_table.h"
#include "core/utils/app_exception.h"
#include "core/utils/app_paths.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>

namespace qm {

namespace voucher_service_detail {
namespace {

const QString kConnection = QStringLiteral("qm_voucher_db");

void run(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql)) throw AppException(QStringLiteral("voucher.db: ") + q.lastError().text());
}

void createVoucherTable(QSqlDatabase& db, const QString& table) {
    run(db, QStringLiteral("      CREATE TABLE ") + table +
                QStringLiteral(" (\n"
                               "        id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                               "        vid TEXT NOT NULL,\n"
                               "        uid TEXT NOT NULL,\n"
                               "        username TEXT NOT NULL,\n"
                               "        plan TEXT NOT NULL,\n"
                               "        date INTEGER NOT NULL,\n"
                               "        comment TEXT,\n"
                               "        router_id TEXT NOT NULL,\n"
                               "        used INTEGER NOT NULL DEFAULT 0,\n"
                               "        status TEXT DEFAULT 'unused',\n"
                               "        current_uptime INTEGER DEFAULT 0,\n"
                               "        fully_processed INTEGER NOT NULL DEFAULT 0\n"
                               "      )"));
    run(db, QStringLiteral("CREATE INDEX IF NOT EXISTS idx_") + table + QStringLiteral("_username ON ") + table +
                QStringLiteral(" (username)"));
}

} // namespace
} // namespace voucher_service_detail

using namespace voucher_service_detail;

QString VoucherService::databasePath() { return QDir(AppPaths::databasesDir()).filePath(QStringLiteral("voucher.db")); }

QSqlDatabase VoucherService::openDatabase() {
    if (QSqlDatabase::contains(kConnection)) {
        QSqlDatabase db = QSqlDatabase::database(kConnection);
        if (db.isOpen()) return db;
    }
    QDir().mkpath(AppPaths::databasesDir());
    QSqlDatabase db = QSqlDatabase::contains(kConnection)
                          ? QSqlDatabase::database(kConnection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    db.setDatabaseName(databasePath());
    if (!db.open()) throw AppException(QStringLiteral("voucher.db not opened: ") + db.lastError().text());
    QSqlQuery version(db);
    version.exec(QStringLiteral("PRAGMA user_version"));
    const int old = version.next() ? version.value(0).toInt() : 0;
    version.finish();
    if (old < kVersion) {
        db.transaction();
        try {
            if (old == 0) {
                createVoucherTable(db, QStringLiteral("vouchers"));
                createVoucherTable(db, QStringLiteral("virtual_vouchers"));
            }
            createPrintJobsTable(db);
            run(db, QStringLiteral("PRAGMA user_version = %1").arg(kVersion));
            db.commit();
        } catch (...) {
            db.rollback();
            throw;
        }
    }
    return db;
}

QCoro::Task<QSqlDatabase> VoucherService::db() { co_return openDatabase(); }

void VoucherService::insertBatchNow(const QList<Voucher>& vouchers, const QString& tableName) {
    if (tableName != QLatin1String("vouchers") && tableName != QLatin1String("virtual_vouchers"))
        throw AppException(QStringLiteral("No voucher table ") + tableName);
    QSqlDatabase db = openDatabase();
    if (!db.transaction()) throw AppException(QStringLiteral("voucher.db: ") + db.lastError().text());
    try {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO ") + tableName +
                  QStringLiteral(" (id, vid, uid, username, plan, date, used, comment, router_id, fully_processed, "
                                 "status, current_uptime) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, 0, ?, ?)"));
        for (const Voucher& v : vouchers) {
            q.addBindValue(v.id ? QVariant(*v.id) : QVariant(QMetaType(QMetaType::LongLong)));
            q.addBindValue(v.vid);
            q.addBindValue(v.uid);
            q.addBindValue(v.username);
            q.addBindValue(v.plan);
            q.addBindValue(v.date);
            q.addBindValue(v.comment.value_or(QString()));
            q.addBindValue(v.routerId);
            q.addBindValue(v.status);
            q.addBindValue(v.currentUptime);
            if (!q.exec()) throw AppException(QStringLiteral("voucher.db: ") + q.lastError().text());
        }
        if (!db.commit()) throw AppException(QStringLiteral("voucher.db: ") + db.lastError().text());
    } catch (...) {
        db.rollback();
        throw;
    }
}

QCoro::Task<> VoucherService::insertBatch(QList<Voucher> vouchers, QString tableName) {
    insertBatchNow(vouchers, tableName);
    co_return;
}

void VoucherService::closeDatabase() {
    if (!QSqlDatabase::contains(kConnection)) return;
    {
        QSqlDatabase db = QSqlDatabase::database(kConnection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(kConnection);
}

} // namespace qm
