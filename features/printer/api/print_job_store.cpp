#include "features/printer/api/print_job_store.h"

#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "core/utils/outcome_task.h"
#include "core/utils/redact.h"
#include "platform/cloud/accounts.h"
#include "platform/cloud/cloud.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPrintHistory, "qm.printing.history")

namespace qm {

namespace print_job_store_detail {
namespace {

LocalPrintJobStore::Opener& defaultOpenerSlot() {
    static LocalPrintJobStore::Opener opener;
    return opener;
}

[[noreturn]] void fail(const QString& what, const QSqlError& error) {
    throw AppException(what + QStringLiteral(": ") + error.text());
}

void exec(QSqlQuery& q, const QString& what) {
    if (!q.exec()) fail(what, q.lastError());
}

const QStringList& columns() {
    static const QStringList names{QStringLiteral("id"),          QStringLiteral("router_id"),
                                   QStringLiteral("created_at"),  QStringLiteral("creator_email"),
                                   QStringLiteral("creator_uid"), QStringLiteral("device"),
                                   QStringLiteral("kind"),        QStringLiteral("reprint_of"),
                                   QStringLiteral("plans"),       QStringLiteral("codes"),
                                   QStringLiteral("sent"),        QStringLiteral("status"),
                                   QStringLiteral("printer"),     QStringLiteral("pdf_file"),
                                   QStringLiteral("error"),       QStringLiteral("reprints")};
    return names;
}

QVariantMap rowOf(const QSqlRecord& record) {
    QVariantMap row;
    for (int i = 0; i < record.count(); ++i) row.insert(record.fieldName(i), record.value(i));
    return row;
}

QString cutError(const QString& text) {
    if (text.size() <= 300) return text;
    return text.left(300) + QChar(0x2026);
}

} // namespace
} // namespace print_job_store_detail

using namespace print_job_store_detail;

LocalPrintJobStore::LocalPrintJobStore(Opener opener, Clock* clock, Random random)
    : opener_(std::move(opener)), clock_(clock ? clock : &Clock::system()), random_(std::move(random)) {
    if (!random_) random_ = [] { return QRandomGenerator::global()->bounded(quint32(1) << 30); };
}

void LocalPrintJobStore::setDefaultOpener(Opener opener) { defaultOpenerSlot() = std::move(opener); }

LocalPrintJobStore::Opener LocalPrintJobStore::defaultOpener() { return defaultOpenerSlot(); }

QSqlDatabase LocalPrintJobStore::db() {
    const Opener& open = opener_ ? opener_ : defaultOpenerSlot();
    if (!open) throw AppException(QStringLiteral("The voucher database is not open."));
    QSqlDatabase db = open();
    if (!db.isOpen()) throw AppException(QStringLiteral("The voucher database is not open."));
    return db;
}

QString LocalPrintJobStore::newJobId() {
    return QStringLiteral("local_") + QString::number(clock_->now().toMSecsSinceEpoch()) + QLatin1Char('_') +
           QString::number(random_() & ((quint32(1) << 30) - 1));
}

QCoro::Task<Outcome<PrintJobPage>> LocalPrintJobStore::page(QString routerId, std::optional<QString> creatorEmail,
                                                            std::optional<qsizetype> offset) {
    return outcomeOf(readPage(std::move(routerId), std::move(creatorEmail), offset));
}

QCoro::Task<PrintJobPage> LocalPrintJobStore::readPage(QString routerId, std::optional<QString> creatorEmail,
                                                       std::optional<qsizetype> offset) {
    QSqlDatabase database = db();
    QSqlQuery q(database);
    QString sql = QStringLiteral("SELECT * FROM print_jobs WHERE router_id = ?");
    if (creatorEmail) sql += QStringLiteral(" AND lower(trim(creator_email)) = ?");
    sql += QStringLiteral(" ORDER BY created_at DESC, id LIMIT ? OFFSET ?");
    if (!q.prepare(sql)) fail(QStringLiteral("print history not read"), q.lastError());
    q.addBindValue(routerId);
    if (creatorEmail) q.addBindValue(creatorEmail->trimmed().toLower());
    q.addBindValue(kPageSize);
    const qsizetype from = offset.value_or(0);
    q.addBindValue(qint64(from));
    exec(q, QStringLiteral("print history not read"));
    PrintJobPage page;
    const QDateTime readTime = clock_->now();
    while (q.next()) page.jobs << PrintJob::fromRow(rowOf(q.record()), readTime);
    page.hasMore = page.jobs.size() == kPageSize;
    page.nextOffset = from + page.jobs.size();
    co_return page;
}

QCoro::Task<> LocalPrintJobStore::create(PrintJob job) {
    QSqlDatabase database = db();
    const QVariantMap row = job.toRow();
    QStringList marks;
    for (qsizetype i = 0; i < columns().size(); ++i) marks << QStringLiteral("?");
    QSqlQuery q(database);
    if (!q.prepare(QStringLiteral("INSERT OR REPLACE INTO print_jobs (") + columns().join(QLatin1Char(',')) +
                   QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')')))
        fail(QStringLiteral("print job not written"), q.lastError());
    for (const QString& c : columns()) q.addBindValue(row.value(c));
    exec(q, QStringLiteral("print job not written"));
    prune(database);
    co_return;
}

void LocalPrintJobStore::prune(QSqlDatabase& database) {
    QSqlQuery q(database);
    q.prepare(QStringLiteral("DELETE FROM print_jobs WHERE created_at < ?"));
    q.addBindValue(clock_->now().toMSecsSinceEpoch() - kKeepMs);
    exec(q, QStringLiteral("old print jobs not removed"));
}

QCoro::Task<> LocalPrintJobStore::finish(QString jobId, std::optional<QString> error, qint64 sent,
                                         PrintJobStatus status) {
    QSqlDatabase database = db();
    QSqlQuery q(database);
    q.prepare(QStringLiteral("UPDATE print_jobs SET sent = ?, status = ?, error = ? WHERE id = ?"));
    q.addBindValue(sent);
    q.addBindValue(printJobStatusWire(status));
    q.addBindValue(error ? QVariant(*error) : QVariant(QMetaType(QMetaType::QString)));
    q.addBindValue(jobId);
    exec(q, QStringLiteral("print job not finished"));
    co_return;
}

QCoro::Task<> LocalPrintJobStore::addReprint(QString jobId, PrintJobReprint reprint) {
    QSqlDatabase database = db();
    if (!database.transaction()) fail(QStringLiteral("reprint not noted"), database.lastError());
    try {
        QSqlQuery read(database);
        read.prepare(QStringLiteral("SELECT reprints FROM print_jobs WHERE id = ? LIMIT 1"));
        read.addBindValue(jobId);
        exec(read, QStringLiteral("reprint not noted"));
        if (read.next()) {
            QList<PrintJobReprint> list;
            for (const QVariant& e : print_job_read::toJsonList(read.value(0))) list << PrintJobReprint::fromMap(e);
            list << reprint;
            read.finish();
            QSqlQuery write(database);
            write.prepare(QStringLiteral("UPDATE print_jobs SET reprints = ? WHERE id = ?"));
            write.addBindValue(printJobReprintsJson(list));
            write.addBindValue(jobId);
            exec(write, QStringLiteral("reprint not noted"));
        }
        if (!database.commit()) fail(QStringLiteral("reprint not noted"), database.lastError());
    } catch (...) {
        database.rollback();
        throw;
    }
    co_return;
}

PrintHistoryRecorder::PrintHistoryRecorder(std::shared_ptr<LocalPrintJobStore> store, IdentityReader identity,
                                           Clock* clock)
    : store_(store ? std::move(store) : std::make_shared<LocalPrintJobStore>()), identity_(std::move(identity)),
      clock_(clock ? clock : &Clock::system()) {}

LocalPrintJobStore& PrintHistoryRecorder::store() const { return *store_; }

QString PrintHistoryRecorder::deviceName() {
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("android");
#endif
}

PrintHistoryRecorder::IdentityReader PrintHistoryRecorder::cloudIdentity(std::function<cloud::Cloud&()> cloud) {
    return [cloud = std::move(cloud)]() -> Identity {
        try {
            const auto user = cloud().accounts().currentUser();
            if (!user) return {};
            return {user->email, user->uid};
        } catch (...) {
            // No cloud or no account: the rows keep no member.
            return {};
        }
    };
}

PrintHistoryRecorder::Identity PrintHistoryRecorder::identity() const {
    try {
        return identity_ ? identity_() : Identity{};
    } catch (...) {
        return {};
    }
}

QCoro::Task<> PrintHistoryRecorder::write(QString label, QCoro::Task<> action) {
    try {
        co_await std::move(action);
    } catch (...) {
        qCDebug(lcPrintHistory).noquote() << QStringLiteral("[PrintHistory] ") + label + QStringLiteral(" failed: ") +
                                                 redactSecrets(exceptionText(std::current_exception()));
    }
}

QCoro::Task<std::optional<PrintJobHandle>> PrintHistoryRecorder::begin(PrintJobDraft draft, QString routerId) {
    std::optional<PrintJobHandle> handle;
    QList<PrintJob> jobs;
    try {
        LocalPrintJobStore& s = store();
        const Identity who = identity();
        const QDateTime created = clock_->now();
        PrintJobHandle h;
        h.routerId = routerId;
        for (const PrintRunPiece& piece : splitPrintRun(draft.codes)) {
            PrintJob job;
            job.id = s.newJobId();
            job.routerId = routerId;
            job.createdAt = created;
            job.creatorEmail = who.first;
            job.creatorUid = who.second;
            job.device = deviceName();
            job.kind = draft.kind;
            job.plans = plansForPiece(draft.plans, piece.codes);
            job.codes = piece.codes;
            job.reprintOf = draft.reprintOf;
            job.printer = draft.printer;
            job.pdfFile = draft.pdfFile;
            job.sent = 0;
            job.status = PrintJobStatus::failed;
            job.error = QStringLiteral("interrupted");
            h.rows << PrintJobHandle::Row{piece.codes.size(), job.id, piece.offset};
            jobs << job;
        }
        handle = h;
    } catch (...) {
        qCDebug(lcPrintHistory).noquote() << QStringLiteral("[PrintHistory] job not started: ") +
                                                 redactSecrets(exceptionText(std::current_exception()));
        co_return std::nullopt;
    }
    for (const PrintJob& job : jobs) {
        const QString label = QStringLiteral("create ") + job.id;
        QCoro::Task<> step = store().create(job);
        co_await write(label, std::move(step));
    }
    co_return handle;
}

QCoro::Task<> PrintHistoryRecorder::finish(std::optional<PrintJobHandle> handle, qint64 sent,
                                           std::optional<QString> error) {
    if (!handle) co_return;
    const std::optional<QString> stored = error ? std::optional<QString>(cutError(*error)) : std::nullopt;
    for (const PrintJobHandle::Row& row : handle->rows) {
        const qint64 rowSent = std::clamp<qint64>(sent - row.offset, 0, row.count);
        const PrintJobStatus status = row.count > 0 && rowSent >= row.count ? PrintJobStatus::done
                                      : rowSent > 0                         ? PrintJobStatus::partial
                                                                            : PrintJobStatus::failed;
        const QString label = QStringLiteral("finish ") + row.id;
        QCoro::Task<> step = store().finish(row.id, stored, rowSent, status);
        co_await write(label, std::move(step));
    }
}

QCoro::Task<> PrintHistoryRecorder::addReprint(PrintJob job, qint64 count, PrintJobKind kind) {
    const PrintJobReprint record{clock_->now(), identity().first, count, kind};
    const QString label = QStringLiteral("reprint ") + job.id;
    QCoro::Task<> step = store().addReprint(job.id, record);
    co_await write(label, std::move(step));
}

} // namespace qm
