/*
 * Prints vouchers batch by batch through a send callback and records those whose batch was
 * accepted. A full run looks up the report id, opens a history row, sends the batches, marks the
 * users on the router, writes the local rows, raises the report count and closes the history row,
 * in that order. A reprint uses the sending half alone; recording users printed by other means
 * uses the recording half alone. In a full run, a failure after the first accepted batch is
 * carried as text in the result instead of thrown, so that the printed part is still recorded.
 */
#include "features/printer/service/voucher_print_job.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/voucher_rewrite_script.h"
#include "core/services/reports/report_service.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "features/printer/api/print_job_store.h"

#include <QHash>

#include <algorithm>

namespace qm {

QString noRouterSelectedText() { return QStringLiteral("No router is selected."); }

QString otherRouterSelectedText() {
    return QStringLiteral("Another router is selected. Select the router these vouchers were made on and try again.");
}

// Asks the source once, so the router id that is checked and the channel that is returned belong
// to the same answer. A selection without a channel counts as no selection.
std::shared_ptr<CommandExecutorService> channelFor(const RouterChannelSource& source, const QString& routerId) {
    const std::optional<SelectedRouterChannel> ch = source ? source() : std::nullopt;
    if (!ch || !ch->channel) throw AppException(noRouterSelectedText());
    if (ch->routerId != routerId) throw AppException(otherRouterSelectedText());
    return ch->channel;
}

// Asks the source again only when nothing is pinned yet or the job turns to another router id.
// channelFor throws before either field is assigned, so a refusal leaves the earlier pin as it
// was.
std::shared_ptr<CommandExecutorService> VoucherPrintJob::channelOf(const QString& routerId) {
    if (!pinned_ || pinnedRouter_ != routerId) {
        pinned_ = channelFor(channel_, routerId);
        pinnedRouter_ = routerId;
    }
    return pinned_;
}

// What a send loop got through. `printed` and `printedAt` run in parallel, and `printed` is the
// leading part of the users given, since batches go in order and the loop ends at the first
// failure. The callers rely on this when they take the rest as not printed.
struct VoucherPrintJob::Sent {
    QList<UnusedUser> printed;
    QList<QDateTime> printedAt; // when each printed user's batch was accepted
    std::optional<QString> error;
};

VoucherPrintJob::VoucherPrintJob(RouterChannelSource channel, LocalVoucherSink vouchers, ReportCounters& reports,
                                 PrintHistoryRecorder& history, Clock& clock, std::chrono::milliseconds pause)
    : channel_(std::move(channel)), vouchers_(std::move(vouchers)), reports_(reports), history_(history), clock_(clock),
      pause_(pause) {}

// Rounds 50 down to a multiple of the row width: 3 slips per row give 50 - 2 = 48, 7 give 49, 1
// gives 50. The clamp also keeps a count of 0 from becoming a division by zero.
int VoucherPrintJob::batchSizeFor(int slipsPerRow) {
    const int r = std::clamp(slipsPerRow, 1, 8);
    return kBatch - kBatch % r;
}

// Outer blanks are ignored, but case and any further text count: " new " is bare, while "New" or
// "printed" followed by a stamp is not and is left alone on the router.
bool VoucherPrintJob::isBareStateComment(const QString& comment) {
    const QString c = comment.trimmed();
    return c.isEmpty() || c == QLatin1String("new") || c == QLatin1String("printed") || c == QLatin1String("virtual");
}

// Builds a history draft with a single plan, whose profile falls back to the plan name. An empty
// row id is stored as none, so that it is not taken for a real one.
PrintJobDraft VoucherPrintJob::draftOf(const QString& planName, const std::optional<QString>& planProfile,
                                       const QList<UnusedUser>& users, const std::optional<QString>& reprintOf,
                                       const QString& printerName) {
    PrintJobDraft draft;
    draft.kind = PrintJobKind::pos;
    draft.plans = {PrintJobPlan{planName, planProfile.value_or(planName), users.size()}};
    for (const UnusedUser& u : users)
        draft.codes << PrintJobCode{u.code, u.id.isEmpty() ? std::nullopt : std::optional<QString>(u.id), 0};
    draft.reprintOf = reprintOf;
    draft.printer = printerName;
    return draft;
}

// The date is stored as milliseconds since the epoch, and a missing comment becomes an empty one.
// `vid` may be empty here; record() then leaves the voucher out of the router marks but still
// saves and counts it.
Voucher VoucherPrintJob::recordOf(const UnusedUser& user, const QString& reportId, const QString& planName,
                                  const QString& routerId, const std::optional<QString>& comment,
                                  const QDateTime& at) const {
    Voucher v;
    v.vid = user.id;
    v.uid = reportId;
    v.username = user.code;
    v.plan = planName;
    v.date = at.toMSecsSinceEpoch();
    v.used = false;
    v.comment = comment.value_or(QString());
    v.routerId = routerId;
    v.fullyProcessed = false;
    v.status = QStringLiteral("unused");
    v.currentUptime = 0;
    return v;
}

QCoro::Task<VoucherPrintJob::Sent> VoucherPrintJob::sendBatches(QList<UnusedUser> users, SlipPrinting slips,
                                                                PrintSend send, std::function<void(int, int)> onBatch,
                                                                int serialStart,
                                                                std::optional<QList<std::optional<int>>> serials,
                                                                bool buildFailureStops) {
    Sent sent;
    // Taken once, so the slips of a long run carry the same date whichever batch they are in.
    const QDateTime start = clock_.now();
    const int b = batchSizeFor(slips.slipsPerRow);
    const qsizetype total = users.size();
    // Rounds up: 120 users in batches of 48 give (120 + 47) / 48 = 3 batches of 48, 48 and 24.
    // With no users there is no batch, and the result is empty without an error.
    const qsizetype n = (total + b - 1) / b;
    for (qsizetype i = 0; i < n; ++i) {
        SlipBatch batch;
        batch.users = users.mid(i * b, b);
        batch.last = i == n - 1;
        batch.date = start;
        // Reports the count as it will stand after this batch, before the batch is built: 48, 96
        // and 120 of 120 in the example above.
        if (onBatch) onBatch(int(sent.printed.size() + batch.users.size()), int(total));
        for (qsizetype k = 0; k < batch.users.size(); ++k) {
            const qsizetype at = i * b + k;
            // Given serials go by position in the whole run, and positions past the end of the
            // list get none. Otherwise numbers run on across batches: with a start of 1 and
            // batches of 48, the second batch begins at 49.
            if (serials)
                batch.serials << (at < serials->size() ? serials->at(at) : std::nullopt);
            else
                batch.serials << int(serialStart + at);
        }
        // The batch is moved into the builder, so its users are copied first for the record below.
        const QList<UnusedUser> batchUsers = batch.users;
        std::optional<PrinterBytes> bytes;
        std::exception_ptr buildError;
        try {
            bytes = co_await slips.build(std::move(batch));
        } catch (...) {
            buildError = std::current_exception();
        }
        if (buildError) {
            // The first batch's failure reaches the caller; a later one ends
            // the run as a send failure does, so what printed is recorded.
            if (i == 0 || !buildFailureStops) std::rethrow_exception(buildError);
            sent.error = exceptionText(buildError);
            break;
        }
        std::exception_ptr sendError;
        try {
            co_await send(std::move(*bytes), int(i));
        } catch (...) {
            sendError = std::current_exception();
        }
        // A failed send leaves its whole batch out of `printed`, and later batches are not tried.
        if (sendError) {
            sent.error = exceptionText(sendError);
            break;
        }
        // Read after the send has returned, so each batch's vouchers get the time their own batch
        // was accepted, unlike the shared date on the slips.
        const QDateTime at = clock_.now();
        for (const UnusedUser& u : batchUsers) {
            sent.printed << u;
            sent.printedAt << at;
        }
        co_await delay(clock_, pause_);
    }
    co_return sent;
}

namespace voucher_print_job_detail {
namespace {

// The rows (.id, name, comment) of the hotspot users with these row ids, by row id.
QCoro::Task<QHash<QString, RouterRow>> rowsOf(std::shared_ptr<CommandExecutorService> channel, QStringList ids) {
    QStringList words{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("=.proplist=.id,name,comment")};
    // A RouterOS query is a stack: `?#|` replaces the top two results with their "or". Three ids
    // therefore need two operators, added after the second and the third condition. With no ids
    // there would be no filter at all, so callers pass at least one.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        words << QStringLiteral("?.id=") + ids[i];
        if (i > 0) words << QStringLiteral("?#|");
    }
    const RouterRows rows = co_await channel->execute(words, VoucherPrintJob::kMarkDeadline);
    QHash<QString, RouterRow> out;
    for (const RouterRow& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        if (ids.contains(id)) out.insert(id, row);
    }
    co_return out;
}

// Whether none of these users still waits for its mark: each is "printed", or the on-login script stamped it
// since, or it is gone.
QCoro::Task<bool> allMarked(std::shared_ptr<CommandExecutorService> channel, QStringList ids) {
    // Reads the rows again rather than using those from before the script, as the question is what
    // the router holds now.
    const QHash<QString, RouterRow> rows = co_await rowsOf(channel, ids);
    for (const QString& id : ids) {
        if (!rows.contains(id)) continue;
        const QString comment = rowText(rows.value(id), QStringLiteral("comment"));
        // "printed" is itself a bare state word, so it has to be let through before the bare
        // check. "new" or an empty comment still waits for its mark and gives false.
        if (comment != QLatin1String("printed") && VoucherPrintJob::isBareStateComment(comment)) co_return false;
    }
    co_return true;
}

} // namespace
} // namespace voucher_print_job_detail

// Marks in three steps: read the rows, run one script for those with a bare comment, and on a
// failure read them again to see whether the marks are there after all.
QCoro::Task<> VoucherPrintJob::markPrinted(QStringList ids, QString routerId) {
    using namespace voucher_print_job_detail;
    // Only comments that are still a bare state word become "printed", judged again on the router as it writes:
    // a voucher stamped at its first login keeps its stamps, also one stamped after the read here.
    const std::shared_ptr<CommandExecutorService> channel = channelOf(routerId);
    const QHash<QString, RouterRow> rows = co_await rowsOf(channel, ids);
    QStringList bare;
    QList<QPair<QString, QString>> marks;
    for (const QString& id : ids) {
        // A user no longer on the router has nothing to mark and is passed over without an error.
        if (!rows.contains(id)) continue;
        const RouterRow& row = rows.value(id);
        const QString comment = rowText(row, QStringLiteral("comment"));
        if (!isBareStateComment(comment)) continue;
        bare << id;
        // Each mark carries the comment as read here beside the name, for the script to work from.
        marks << qMakePair(rowText(row, QStringLiteral("name")), comment);
    }
    if (bare.isEmpty()) co_return;
    std::exception_ptr failed;
    try {
        co_await runTemporaryScript(*channel, QString::fromLatin1(kPrintedMarkScriptName),
                                    voucherPrintedMarkScript(marks));
    } catch (...) {
        // Judged below: a reply lost after the mark left may hide a mark the router holds.
        failed = std::current_exception();
    }
    if (!failed) co_return;
    // Only the ids that were in the script are checked again. The channel and the ids are captured
    // by value, since the check runs later.
    std::function<QCoro::Task<bool>()> landed = [channel, bare] { return allMarked(channel, bare); };
    co_await unlessLanded(failed, std::move(landed));
}

// Marks the router in chunks of 50, so 120 records make chunks of 50, 50 and 20. Only when every
// chunk is through are the local rows written, and the report is counted last; an exception at one
// step skips those after it.
QCoro::Task<> VoucherPrintJob::record(QList<Voucher> records, QString reportId, QString shopId, QString routerId) {
    for (qsizetype at = 0; at < records.size(); at += kMarkChunk) {
        QStringList ids;
        for (const Voucher& v : records.mid(at, kMarkChunk))
            if (!v.vid.isEmpty()) ids << v.vid;
        if (ids.isEmpty()) {
            // Without row ids the router cannot be marked; the router check still applies.
            (void)channelOf(routerId);
            continue;
        }
        co_await markPrinted(ids, routerId);
    }
    if (records.isEmpty()) co_return;
    co_await vouchers_(records);
    // Counts every record, also those without a row id that could not be marked.
    co_await reports_.incrementPrinted(false, reportId, shopId, records.size());
}

QCoro::Task<Outcome<VoucherPrintOutcome>> VoucherPrintJob::run(PrintRunRequest request) {
    co_return co_await outcomeOf(print(std::move(request)));
}

// The report id is fetched before the history row and the first slip, so a failure there ends the
// run with nothing printed.
QCoro::Task<VoucherPrintOutcome> VoucherPrintJob::print(PrintRunRequest r) {
    const QString reportId = co_await reports_.getOrCreateReportId(r.planName, r.routerId, r.shopId, r.memberName);
    const PrintJobDraft draft = draftOf(r.planName, r.planProfile, r.users, r.reprintOf, r.printerName);
    const std::optional<PrintJobHandle> handle = co_await history_.begin(draft, r.routerId);

    const Sent sent =
        co_await sendBatches(r.users, r.slips, r.send, r.onBatch, r.serialStart, r.serials, /*buildFailureStops=*/true);
    VoucherPrintOutcome outcome;
    outcome.printed = sent.printed;
    // Works because the printed users are the leading part of the list: with 96 of 120 printed,
    // the last 24 remain.
    outcome.notPrinted = r.users.mid(sent.printed.size());
    outcome.error = sent.error;
    if (handle) outcome.jobId = handle->id();
    const qsizetype printed = sent.printed.size();

    // Entered after a full run and also after one that broke off with some batches out. Only a run
    // that failed before any batch was accepted goes to the other branch.
    if (!sent.error || printed > 0) {
        QList<Voucher> records;
        for (qsizetype i = 0; i < sent.printed.size(); ++i)
            records << recordOf(sent.printed[i], reportId, r.planName, r.routerId, r.comment, sent.printedAt[i]);
        std::optional<QString> recordingError;
        try {
            co_await record(records, reportId, r.shopId, r.routerId);
        } catch (...) {
            // The slips are out: the history row and the outcome say what failed after.
            recordingError = exceptionText(std::current_exception());
            outcome.recordingError = failureText(std::current_exception());
        }
        // A recording error takes the place of the send error in the history row; `outcome.error`
        // still holds the send error, so the caller sees both.
        co_await history_.finish(handle, printed, recordingError ? recordingError : sent.error);
    } else {
        co_await history_.finish(handle, 0, sent.error);
    }
    co_return outcome;
}

QCoro::Task<Outcome<VoucherPrintOutcome>> VoucherPrintJob::reprint(ReprintRequest request) {
    co_return co_await outcomeOf(resend(std::move(request)));
}

// Serials start at 1 when none are given. Without recording there is no router command, so no
// router needs to be selected.
QCoro::Task<VoucherPrintOutcome> VoucherPrintJob::resend(ReprintRequest r) {
    std::function<void(int, int)> progress = r.onBatch ? r.onBatch : [](int, int) {};
    const Sent sent = co_await sendBatches(r.users, r.slips, r.send, progress, 1, r.serials, true);
    VoucherPrintOutcome outcome;
    outcome.printed = sent.printed;
    outcome.notPrinted = r.users.mid(sent.printed.size());
    outcome.error = sent.error;
    co_return outcome;
}

// A failure to record is this call's own failure, whereas run() reports it beside the printed
// slips in `recordingError`.
QCoro::Task<Outcome<void>> VoucherPrintJob::recordPrinted(QString planName, QString routerId, QString shopId,
                                                          QString memberName, QList<UnusedUser> users,
                                                          std::optional<QString> comment) {
    co_return co_await outcomeOf(recordUsers(std::move(planName), std::move(routerId), std::move(shopId),
                                             std::move(memberName), std::move(users), std::move(comment)));
}

QCoro::Task<> VoucherPrintJob::recordUsers(QString planName, QString routerId, QString shopId, QString memberName,
                                           QList<UnusedUser> users, std::optional<QString> comment) {
    // Returns before the report look-up, so an empty list does not create a report.
    if (users.isEmpty()) co_return;
    const QString reportId = co_await reports_.getOrCreateReportId(planName, routerId, shopId, memberName);
    QList<Voucher> records;
    const QDateTime now = clock_.now();
    for (const UnusedUser& u : users) records << recordOf(u, reportId, planName, routerId, comment, now);
    co_await record(records, reportId, shopId, routerId);
}

// Opens and closes the row in one go, with 0 printed and the message as its error. The history may
// give no handle; then there is no id to return.
QCoro::Task<std::optional<QString>> VoucherPrintJob::noteNotSent(QString message, QString planName,
                                                                 std::optional<QString> planProfile,
                                                                 QString printerName, QString routerId,
                                                                 QList<UnusedUser> users) {
    if (users.isEmpty()) co_return std::nullopt;
    const PrintJobDraft draft = draftOf(planName, planProfile, users, std::nullopt, printerName);
    const std::optional<PrintJobHandle> handle = co_await history_.begin(draft, routerId);
    co_await history_.finish(handle, 0, message);
    if (!handle) co_return std::nullopt;
    co_return handle->id();
}

} // namespace qm
