#include "core/vouchers/voucher_service.h"

#include "core/vouchers/print_jobs_table.h"
#include "core/vouchers/vouchers_log.h"
#include "core/utils/app_paths.h"
#include "core/utils/private_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace qm {

namespace voucher_service_detail {
namespace {

const QString kConnection = QStringLiteral("qm_voucher_db");

[[noreturn]] void fail(const QString& what, const QSqlError& error) {
    throw VoucherDatabaseException(what + QStringLiteral(": ") + error.text());
}

void exec(QSqlDatabase& db, const QString& statement) {
    QSqlQuery q(db);
    if (!q.exec(statement)) fail(QStringLiteral("The voucher database refused a change"), q.lastError());
}

int userVersion(QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        fail(QStringLiteral("Could not read the voucher database's version"), q.lastError());
    return q.value(0).toInt();
}

void createSchema(QSqlDatabase& db) {
    for (const QString& table : {VoucherService::kVouchersTable, VoucherService::kVirtualVouchersTable}) {
        exec(db, VoucherService::createTableStatement(table));
        exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS idx_") + table + QStringLiteral("_username ON ") + table +
                     QStringLiteral(" (username)"));
    }
    createPrintJobsTable(db);
}

void upgradeSchema(QSqlDatabase& db, int oldVersion) {
    if (oldVersion < 2) createPrintJobsTable(db);
}

// Creation or upgrade and the new version in one transaction.
void migrate(QSqlDatabase& db) {
    const int version = userVersion(db);
    if (version >= VoucherService::kSchemaVersion) return;
    if (!db.transaction()) fail(QStringLiteral("Could not start a change of the voucher database"), db.lastError());
    try {
        if (version == 0)
            createSchema(db);
        else
            upgradeSchema(db, version);
        exec(db, QStringLiteral("PRAGMA user_version = %1").arg(VoucherService::kSchemaVersion));
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        fail(QStringLiteral("Could not set up the voucher database"), error);
    }
    if (version == 0)
        qCDebug(lcVouchers).noquote()
            << QStringLiteral("[VoucherDb] created version %1").arg(VoucherService::kSchemaVersion);
    else
        qCDebug(lcVouchers).noquote() << QStringLiteral("[VoucherDb] upgraded from version %1 to %2")
                                             .arg(version)
                                             .arg(VoucherService::kSchemaVersion);
}

QVariant nullableInt(const std::optional<qint64>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<qint64>());
}

// NOT NULL text columns store an absent text as "".
QString text(const QString& v) { return v.isNull() ? QStringLiteral("") : v; }

constexpr int kRowsPerStatement = 64;
constexpr int kColumnsBound = 10;

QString insertStatement(const QString& table, int rows) {
    QString sql = QStringLiteral("INSERT OR REPLACE INTO ") + table +
                  QStringLiteral(" (id, vid, uid, username, plan, date, used, comment, router_id, fully_processed, "
                                 "status, current_uptime) VALUES ");
    for (int r = 0; r < rows; ++r) {
        if (r > 0) sql += QStringLiteral(", ");
        sql += QStringLiteral("(?, ?, ?, ?, ?, ?, 0, ?, ?, 0, ?, ?)");
    }
    return sql;
}

void bindRow(QSqlQuery& q, int base, const Voucher& v) {
    q.bindValue(base + 0, nullableInt(v.id));
    q.bindValue(base + 1, text(v.vid));
    q.bindValue(base + 2, text(v.uid));
    q.bindValue(base + 3, text(v.username));
    q.bindValue(base + 4, text(v.plan));
    q.bindValue(base + 5, v.date);
    q.bindValue(base + 6, text(v.comment.value_or(QString())));
    q.bindValue(base + 7, text(v.routerId));
    q.bindValue(base + 8, v.status);
    q.bindValue(base + 9, v.currentUptime);
}

} // namespace
} // namespace voucher_service_detail

QString VoucherService::databasePath() { return QDir(AppPaths::databasesDir()).filePath(QStringLiteral("voucher.db")); }

QString VoucherService::createTableStatement(const QString& table) {
    return QStringLiteral("      CREATE TABLE ") + table +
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
                          "      )");
}

QSqlDatabase VoucherService::openDatabase() {
    using namespace voucher_service_detail;
    if (QSqlDatabase::contains(kConnection)) {
        QSqlDatabase db = QSqlDatabase::database(kConnection);
        if (db.isOpen()) return db;
    }
    const QString path = databasePath();
    if (!makePrivateFolder(QFileInfo(path).absolutePath()))
        throw VoucherDatabaseException(QStringLiteral("Could not create the folder of the voucher database."));
    // Unsold codes and the print history are the user's alone.
    makePrivateDatabaseFile(path);
    QSqlDatabase db = QSqlDatabase::contains(kConnection)
                          ? QSqlDatabase::database(kConnection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    db.setDatabaseName(path);
    if (!db.open()) fail(QStringLiteral("Could not open the voucher database"), db.lastError());
    try {
        // A batch of 10,000 rows fits in the page cache, so it is written once at commit.
        exec(db, QStringLiteral("PRAGMA cache_size = -16384"));
        migrate(db);
    } catch (...) {
        db.close();
        throw;
    }
    return db;
}

QCoro::Task<QSqlDatabase> VoucherService::db() { co_return openDatabase(); }

void VoucherService::insertBatchNow(const QList<Voucher>& vouchers, const QString& tableName) {
    using namespace voucher_service_detail;
    // Table names cannot be bound: only the two voucher tables are written.
    if (tableName != kVouchersTable && tableName != kVirtualVouchersTable)
        throw VoucherDatabaseException(QStringLiteral("Unknown voucher table: ") + tableName);
    QSqlDatabase db = openDatabase();
    if (!db.transaction()) fail(QStringLiteral("Could not start saving the vouchers"), db.lastError());
    auto abandon = [&db](QSqlQuery& q) {
        const QSqlError error = q.lastError();
        q.finish();
        db.rollback();
        fail(QStringLiteral("Could not save the vouchers"), error);
    };
    // Several rows per statement, in list order; the full-size statement is prepared once.
    QSqlQuery full(db);
    if (vouchers.size() >= kRowsPerStatement && !full.prepare(insertStatement(tableName, kRowsPerStatement)))
        abandon(full);
    for (qsizetype from = 0; from < vouchers.size(); from += kRowsPerStatement) {
        const int rows = static_cast<int>(std::min<qsizetype>(kRowsPerStatement, vouchers.size() - from));
        QSqlQuery tail(db);
        QSqlQuery& q = rows == kRowsPerStatement ? full : tail;
        if (&q == &tail && !tail.prepare(insertStatement(tableName, rows))) abandon(tail);
        for (int r = 0; r < rows; ++r) bindRow(q, r * kColumnsBound, vouchers.at(from + r));
        if (!q.exec()) abandon(q);
    }
    full.finish();
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        fail(QStringLiteral("Could not save the vouchers"), error);
    }
}

QCoro::Task<> VoucherService::insertBatch(QList<Voucher> vouchers, QString tableName) {
    insertBatchNow(vouchers, tableName);
    co_return;
}

void VoucherService::closeDatabase() {
    const QString name = voucher_service_detail::kConnection;
    if (!QSqlDatabase::contains(name)) return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace qm
