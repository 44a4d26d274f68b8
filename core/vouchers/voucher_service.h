#pragma once

// The local voucher database "voucher.db" (schema version 2): the tables
// "vouchers" and "virtual_vouchers", and the print history's "print_jobs".
// One handle per process, opened on first use; UI thread only.

#include "core/utils/app_exception.h"

#include <QCoroTask>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace qm {

// One local voucher row.
struct Voucher {
    std::optional<qint64> id; // none lets the database assign it
    QString vid;              // batch id "_" position, or the router's row id
    QString uid;              // the day's report document, or empty
    QString username;         // the code
    QString plan;             // the plan's display name
    qint64 date = 0;          // milliseconds since the epoch when the row was built
    bool used = false;        // stored as 0
    std::optional<QString> comment;
    QString routerId;
    bool fullyProcessed = false; // stored as 0
    QString status = QStringLiteral("unused");
    qint64 currentUptime = 0;
};

// The database could not be opened or a batch could not be committed.
class VoucherDatabaseException : public AppException {
public:
    using AppException::AppException;
};

class VoucherService {
public:
    static constexpr int kSchemaVersion = 2;
    static inline const QString kVouchersTable = QStringLiteral("vouchers");
    static inline const QString kVirtualVouchersTable = QStringLiteral("virtual_vouchers");

    // The databases folder joined with "voucher.db".
    static QString databasePath();
    // The statement that creates one of the two voucher tables.
    static QString createTableStatement(const QString& table);

    // The open database; the first call of the process opens (and creates or
    // upgrades) it. Throws VoucherDatabaseException.
    QCoro::Task<QSqlDatabase> db();
    QSqlDatabase openDatabase();

    // Inserts the rows into "vouchers" or "virtual_vouchers" in one transaction,
    // replacing rows with the same id; a failed batch leaves none of its rows.
    QCoro::Task<> insertBatch(QList<Voucher> vouchers, QString tableName = kVouchersTable);
    void insertBatchNow(const QList<Voucher>& vouchers, const QString& tableName = kVouchersTable);

    // Closes the process's handle, so that the next call opens the file again.
    static void closeDatabase();
};

} // namespace qm
