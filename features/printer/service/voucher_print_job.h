#pragma once

// A print run: the users of one plan printed as POS slips, batch by batch,
// through a send callback; what reached the printer is then marked "printed"
// on the router, saved in the local voucher database, counted in the day's
// report and closed in the print history. Nothing unprinted is recorded.

#include "core/vouchers/voucher_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/outcome.h"
#include "features/printer/api/print_job.h"
#include "features/printer/service/printer_bytes.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class CommandExecutorService;
class PrintHistoryRecorder;
class ReportCounters;

// The selected router's command channel with the id of that router; a
// command holds the channel until its reply, even when the router changes.
struct SelectedRouterChannel {
    QString routerId;
    std::shared_ptr<CommandExecutorService> channel;
};
// Asked anew for every router command; none when no router is selected.
using RouterChannelSource = std::function<std::optional<SelectedRouterChannel>()>;

// "No router is selected." and the refusal when another router than the
// vouchers' is selected.
QString noRouterSelectedText();
QString otherRouterSelectedText();
// The channel of `routerId` from `source`; throws AppException with the texts above.
std::shared_ptr<CommandExecutorService> channelFor(const RouterChannelSource& source, const QString& routerId);

// Writes local voucher rows into the table "vouchers" in one batch.
using LocalVoucherSink = std::function<QCoro::Task<>(QList<Voucher>)>;

struct VoucherPrintOutcome {
    QList<UnusedUser> printed;
    QList<UnusedUser> notPrinted;
    std::optional<QString> error;
    std::optional<QString> jobId;
    // Printed, but recording what was printed failed: the cause's text
    // (secrets hidden). The printed slips count all the same.
    std::optional<QString> recordingError;
};

struct PrintRunRequest {
    QString planName;
    std::optional<QString> planProfile;
    QString printerName;
    std::optional<QString> reprintOf;
    QString routerId;
    PrintSend send;
    QString shopId;
    SlipPrinting slips;
    QString memberName;
    QList<UnusedUser> users;
    std::optional<QString> comment;
    // (slips done after this batch, number of users), before each batch is built.
    std::function<void(int, int)> onBatch;
    int serialStart = 1;
    std::optional<QList<std::optional<int>>> serials;
};

struct ReprintRequest {
    std::function<void(int, int)> onBatch;
    PrintSend send;
    SlipPrinting slips;
    QList<UnusedUser> users;
    // By position; none counts 1, 2, 3 ...
    std::optional<QList<std::optional<int>>> serials;
};

class VoucherPrintJob {
public:
    static constexpr int kBatch = 50;
    static constexpr int kMarkChunk = 50;
    static constexpr std::chrono::milliseconds kPause{50};
    static constexpr std::chrono::milliseconds kMarkDeadline{90'000};

    VoucherPrintJob(RouterChannelSource channel, LocalVoucherSink vouchers, ReportCounters& reports,
                    PrintHistoryRecorder& history, Clock& clock, std::chrono::milliseconds pause = kPause);

    // A failed recording is the outcome's `recordingError`; the failures of the
    // report look-up and of building the first batch are the outcome's.
    QCoro::Task<Outcome<VoucherPrintOutcome>> run(PrintRunRequest request);
    // Sends only: no report, history or recording.
    QCoro::Task<Outcome<VoucherPrintOutcome>> reprint(ReprintRequest request);
    // Records users printed by other means (nothing for an empty list).
    QCoro::Task<Outcome<void>> recordPrinted(QString planName, QString routerId, QString shopId, QString memberName,
                                             QList<UnusedUser> users, std::optional<QString> comment = std::nullopt);
    // A history row for a plan never sent; its id, or none.
    QCoro::Task<std::optional<QString>> noteNotSent(QString message, QString planName,
                                                    std::optional<QString> planProfile, QString printerName,
                                                    QString routerId, QList<UnusedUser> users);

    // 50 less 50 mod r, so that no batch ends inside a row of slips.
    static int batchSizeFor(int slipsPerRow);
    // A comment that the "printed" mark may replace: empty, blank, or one of
    // "new", "printed", "virtual".
    static bool isBareStateComment(const QString& comment);

private:
    struct Sent;
    QCoro::Task<VoucherPrintOutcome> print(PrintRunRequest request);
    QCoro::Task<VoucherPrintOutcome> resend(ReprintRequest request);
    QCoro::Task<> recordUsers(QString planName, QString routerId, QString shopId, QString memberName,
                              QList<UnusedUser> users, std::optional<QString> comment);
    QCoro::Task<Sent> sendBatches(QList<UnusedUser> users, SlipPrinting slips, PrintSend send,
                                  std::function<void(int, int)> onBatch, int serialStart,
                                  std::optional<QList<std::optional<int>>> serials, bool buildFailureStops);
    QCoro::Task<> record(QList<Voucher> records, QString reportId, QString shopId, QString routerId);
    QCoro::Task<> markPrinted(QStringList ids, QString routerId);
    Voucher recordOf(const UnusedUser& user, const QString& reportId, const QString& planName, const QString& routerId,
                     const std::optional<QString>& comment, const QDateTime& at) const;
    static PrintJobDraft draftOf(const QString& planName, const std::optional<QString>& planProfile,
                                 const QList<UnusedUser>& users, const std::optional<QString>& reprintOf,
                                 const QString& printerName);

    // The channel of the job's router, taken at its first router sentence and kept for the rest of the
    // run: once another router is selected it refuses, and nothing of the run reaches the other router.
    std::shared_ptr<CommandExecutorService> channelOf(const QString& routerId);

    RouterChannelSource channel_;
    QString pinnedRouter_;
    std::shared_ptr<CommandExecutorService> pinned_;
    LocalVoucherSink vouchers_;
    ReportCounters& reports_;
    PrintHistoryRecorder& history_;
    Clock& clock_;
    std::chrono::milliseconds pause_;
};

} // namespace qm
