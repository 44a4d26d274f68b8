/*
 * Gives tests a print history on a real SQLite file, with the time, the random numbers and the
 * staff identity under their control. The recorder writes through the store, and the store reaches
 * the database through its own handle, so they have to be taken down in that order before the
 * connection is removed.
 */
#pragma once

// A private voucher database in a temporary folder with the print_jobs table,
// and a store and recorder over it on a fake clock.

#include "features/printer/api/print_job.h"
#include "core/vouchers/print_jobs_table.h"
#include "features/printer/api/print_job_store.h"
#include "tests/support/fake_clock.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace qm::test {

struct HistoryDb {
    HistoryDb() : name(QUuid::createUuid().toString()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dir.filePath(QStringLiteral("voucher.db")));
        db.open();
        createPrintJobsTable(db);
        QSqlDatabase handle = db;
        // The random source counts up from 7, so its values repeat from run to run.
        store =
            std::make_shared<LocalPrintJobStore>([handle] { return handle; }, &clock, [this] { return nextRandom++; });
        recorder = std::make_unique<PrintHistoryRecorder>(
            store,
            [this] {
                // Read at each call, so a test can change email or uid between jobs.
                return PrintHistoryRecorder::Identity{email, uid};
            },
            &clock);
    }
    ~HistoryDb() {
        recorder.reset();
        // The store's lambda holds a copy of the connection, and Qt needs every copy gone before
        // removeDatabase.
        store.reset();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    // Runs SQL and gives the first column of every row.
    QVariantList column(const QString& sql) {
        QSqlQuery q(db);
        q.exec(sql);
        QVariantList out;
        while (q.next()) out << q.value(0);
        return out;
    }
    void exec(const QString& sql) {
        QSqlQuery q(db);
        q.exec(sql);
    }

    QTemporaryDir dir;
    QString name;
    QSqlDatabase db;
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    quint32 nextRandom = 7;
    QString email = QStringLiteral("Staff@Shop.mm");
    QString uid = QStringLiteral("uid-1");
    std::shared_ptr<LocalPrintJobStore> store;
    std::unique_ptr<PrintHistoryRecorder> recorder;
};

// Ids are hexadecimal and one ahead of the code's number: C00009 has the id *A.
inline QList<PrintJobCode> someCodes(int n, qint64 plan = 0, int from = 0) {
    QList<PrintJobCode> out;
    for (int i = 0; i < n; ++i)
        out << PrintJobCode{QStringLiteral("C%1").arg(from + i, 5, 10, QLatin1Char('0')),
                            QStringLiteral("*%1").arg(from + i + 1, 0, 16).toUpper(), plan};
    return out;
}

} // namespace qm::test
