#pragma once

// The print history store over the table `print_jobs` of the voucher
// database, and the recorder that writes a run's rows around its printing
// without ever letting a history failure disturb the printing.

#include "core/utils/outcome.h"
#include "features/printer/api/print_job.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcPrintHistory)

namespace qm {

class Clock;
namespace cloud {
class Cloud;
}

class LocalPrintJobStore {
public:
    static constexpr int kPageSize = 30;
    static constexpr qint64 kKeepMs = 5'184'000'000; // 60 days

    // Gives the open voucher database; throws when it cannot be opened.
    using Opener = std::function<QSqlDatabase()>;
    // Gives a random integer below 2^30 for job ids.
    using Random = std::function<quint32()>;

    // With no opener, the store opens the default voucher database.
    explicit LocalPrintJobStore(Opener opener = {}, Clock* clock = nullptr, Random random = {});

    // At most 30 jobs of one router, newest first (ties by id); with an e-mail,
    // only the jobs whose creator_email matches it trimmed and in any case.
    // A database that cannot be opened or read gives its failure.
    QCoro::Task<Outcome<PrintJobPage>> page(QString routerId, std::optional<QString> creatorEmail,
                                            std::optional<qsizetype> offset);
    // Inserts (or replaces) the job's row, then prunes.
    QCoro::Task<> create(PrintJob job);
    // Deletes every row created more than 60 days ago.
    void prune(QSqlDatabase& db);
    QCoro::Task<> finish(QString jobId, std::optional<QString> error, qint64 sent, PrintJobStatus status);
    // Appends a reprint record to the job's row in one transaction; no row, no change.
    QCoro::Task<> addReprint(QString jobId, PrintJobReprint reprint);

    QString newJobId();
    Clock& clock() const { return *clock_; }

    // The default opener: the process's voucher database (set by the app).
    static void setDefaultOpener(Opener opener);
    static Opener defaultOpener();

private:
    QSqlDatabase db();
    QCoro::Task<PrintJobPage> readPage(QString routerId, std::optional<QString> creatorEmail,
                                       std::optional<qsizetype> offset);

    Opener opener_;
    Clock* clock_;
    Random random_;
};

class PrintHistoryRecorder {
public:
    // (e-mail, user id) of the signed-in account.
    using Identity = std::pair<QString, QString>;
    using IdentityReader = std::function<Identity()>;

    // With no store, the shared default store; with no identity reader, no
    // account (both texts empty).
    // Without a store, one of its own over the default opener.
    explicit PrintHistoryRecorder(std::shared_ptr<LocalPrintJobStore> store, IdentityReader identity = {},
                                  Clock* clock = nullptr);

    // Writes the run's rows as failed with "interrupted" before printing;
    // none when the run could not be started.
    QCoro::Task<std::optional<PrintJobHandle>> begin(PrintJobDraft draft, QString routerId);
    // Gives each row its share of `sent`, its status and the error (cut to 300
    // characters and "…"). Does nothing without a handle.
    QCoro::Task<> finish(std::optional<PrintJobHandle> handle, qint64 sent, std::optional<QString> error);
    QCoro::Task<> addReprint(PrintJob job, qint64 count, PrintJobKind kind);

    Identity identity() const;
    LocalPrintJobStore& store() const;

    // "windows" on Windows, "android" elsewhere (the value the rows keep).
    static QString deviceName();
    // The signed-in account of `cloud` at the time of the call, both texts
    // empty when none.
    static IdentityReader cloudIdentity(std::function<cloud::Cloud&()> cloud);

private:
    // Awaits the write; a failure is only logged.
    static QCoro::Task<> write(QString label, QCoro::Task<> action);

    std::shared_ptr<LocalPrintJobStore> store_;
    IdentityReader identity_;
    Clock* clock_;
};

} // namespace qm
