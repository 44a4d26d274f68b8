#pragma once

// The local voucher database "voucher.db": the one open handle of the
// process, and batch inserts of voucher rows.

#include <QCoroTask>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace qm {

// The local record of one voucher.
struct Voucher {
    std::optional<qint64> id; // none lets the database assign it
    QString vid;
    QString uid;
    QString username; // the voucher code
    QString plan;     // the plan's display name
    qint64 date = 0;  // milliseconds since the epoch
    bool used = false;
    std::optional<QString> comment;
    QString routerId;
    bool fullyProcessed = false;
    QString status = QStringLiteral("unused");
    qint64 currentUptime = 0;

    friend bool operator==(const Voucher&, const Voucher&) = default;
};

class VoucherService {
public:
    static constexpr int kVersion = 2;

    // The open database (opened on the first call of the process, created or
    // upgraded to version 2). Throws AppException when it cannot be opened.
    static QSqlDatabase openDatabase();
    static QCoro::Task<QSqlDatabase> db();
    // All rows in one transaction; a failed batch writes none.
    static void insertBatchNow(const QList<Voucher>& vouchers, const QString& tableName = QStringLiteral("vouchers"));
    static QCoro::Task<> insertBatch(QList<Voucher> vouchers, QString tableName = QStringLiteral("vouchers"));
    static QString databasePath();
    static void closeDatabase();
};

} // namespace qm
