#pragma once

// One voucher batch for one plan on one router, from its refusals to its end:
// the member's permission and plan access, the credit reservation, codes drawn
// against the router's user names, the users written through temporary scripts
// in chunks, counted back by the batch marker, the refund of what did not land,
// the sale record and the output (a card sheet, virtual rows, or a POS batch
// read back later by its marker). A batch whose users could not be read back is
// held, its credit with it, and settled when the router answers again; scripts
// an earlier batch left on the router are removed then.

#include "core/scripts/plans/plan_name.h"
#include "core/services/credit/voucher_credit_service.h"
#include "core/services/router/bound_router.h"
#include "core/services/sales/reseller.h"
#include "core/vouchers/voucher_codes.h"
#include "core/vouchers/voucher_outcome_texts.h"
#include "core/vouchers/voucher_service.h"
#include "features/create/service/voucher_batch_router.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class Timer;
class PrintHistoryRecorder;
class ReportCounters;
class SalesPort;
class VoucherCardSettings;
struct PrintJobHandle;

inline const QString kOutputPdf = QStringLiteral("PDF Document");
inline const QString kOutputPos = QStringLiteral("Pos Printer");
inline const QString kOutputVirtual = QStringLiteral("Virtual (Not Printed)");

// The comment word of a batch's users: "new" (POS), "printed" (PDF), else "virtual".
QString batchCommentWord(const std::optional<QString>& output);

// A reseller of the router as the sale record and the hints take it.
struct BatchReseller {
    enum class Discount { percentage, freeCount };
    QString id;
    QString name;
    Discount discount = Discount::percentage;
    double percentage = 0;
    qint64 buy = 0;
    qint64 free = 0;
    // "10% off" or "Buy 10, get 1 free".
    QString summary() const;
    // The sales records' form of the same buyer.
    Reseller toReseller() const;
};

// The allowance was too small for the batch (or the run).
struct CreditShortfall {
    qint64 balance = 0;
    qint64 cost = 0;
};

// What a batch uses; tests give their own.
struct VoucherBatchSeams {
    // A handle on the selected router (none without one); a batch takes it when it starts.
    std::function<std::optional<BoundRouter>()> router;
    std::function<QString()> routerId; // the stored router's id, "" when none
    std::function<QString()> shopId;   // "shopDocId", "" when none
    std::function<QString()> memberUid;
    std::function<bool()> mayCreate;                     // voucher.create
    std::function<bool(QString, QString)> allowsProfile; // (router id, profile name)
    std::function<std::optional<qint64>()> allowance;    // none: no limit
    std::shared_ptr<ReportCounters> reports;
    std::function<QCoro::Task<>(QList<Voucher>, QString)> saveVouchers; // (rows, table)
    std::function<QCoro::Task<CreditReservation>(CreditReserveRequest)> reserveCredit;
    std::function<QCoro::Task<>(qint64, QString, QString, QString, QString)> refundCredit;
    SalesPort* sales = nullptr;
    VoucherCardSettings* cards = nullptr;
    std::function<std::shared_ptr<PrintHistoryRecorder>()> history;
    Clock* clock = nullptr;
    // Limit of every cloud call.
    std::chrono::milliseconds cloudLimit{30'000};
    // How long a warning stays in the status line before the next step.
    std::chrono::milliseconds notePause{3'000};
    // Lines per temporary script.
    int linesPerScript = 300;
    // After a cut-short write, the pause before the users are read back again, doubled each time.
    std::chrono::milliseconds readBackPause{2'000};
};

// The vouchers of one plan's batch for a card sheet and its print job.
struct VoucherBatchRows {
    QString plan; // display name
    QString name; // the full plan name, the display name when none is known
    QList<Voucher> vouchers;
};

// Why a batch may not start, and the plan refused (none when the refusal is not the plan access).
struct VoucherBatchRefusal {
    QString text;
    std::optional<QString> blockedPlan;
};

// One batch as asked.
struct VoucherBatchRequest {
    // The handle every sentence of the batch goes through.
    std::optional<BoundRouter> router;
    QString routerId; // the stored router's id
    QString plan;     // display name
    QString profile;  // the full plan name, the display name when none is known
    QString server;
    std::optional<QString> output;
    QString shopName;
    QString creatorName;
    qint64 count = 0;
    int codeLength = 6;
    PasswordType type = PasswordType::numeric;
    LetterCase letterCase = LetterCase::upper;
    bool avoidLookAlikes = true;
    std::optional<BatchReseller> reseller;
    // Part of a run of several plans: a card sheet's rows come back in `collected` for the run's one sheet.
    bool collect = false;
};

// A batch that the selection of another router stopped mid-write: what it left on its router.
struct BatchSwitchStop {
    BoundRouter router; // the batch's router, no longer selected
    QString batchId;
    qint64 written = 0; // vouchers whose script ran there before the stop
    qint64 count = 0;
};

// How a batch ended. What it made is told through the events as it happens.
struct VoucherBatchOutcome {
    std::optional<QString> error;
    std::optional<VoucherKeyspaceException> keyspace;
    std::optional<CreditShortfall> shortfall;
    // The batch whose credit is held until its users can be read back.
    std::optional<QString> heldBatch;
    std::optional<BatchSwitchStop> switchStop;
    std::optional<VoucherBatchRows> collected;
};

// How a run's one card sheet ended: the sheet not written, or rows not saved (none: all done).
struct VoucherSheetOutcome {
    std::optional<QString> sheetFailed;
    std::optional<QString> saveFailed;
};

class VoucherBatchService : public QObject {
    Q_OBJECT
public:
    // What the batches tell as they go.
    struct Events {
        std::function<void(const QString&)> status;
        // Vouchers written so far of how many.
        std::function<void(qint64, qint64)> progress;
        // How many users of the batch are on the router, once counted.
        std::function<void(qint64)> landed;
        // The card sheet written.
        std::function<void(const QString&)> sheet;
        // A batch finished (also one held before and settled later).
        std::function<void(const CreatedVoucherBatch&)> made;
        // A held batch settled once the router answered: its id and the line saying so.
        std::function<void(const QString&, const QString&)> settledLater;
        // Whether a batch runs now: held batches wait for it.
        std::function<bool()> busy;
        // The card sheet's file name chosen on the screen (none: the default).
        std::function<std::optional<QString>()> pdfFileName;
    };

    VoucherBatchService(VoucherBatchSeams seams, Events events, QObject* parent = nullptr);
    ~VoucherBatchService() override;

    VoucherBatchSeams& seams() { return seams_; }
    const VoucherBatchSeams& seams() const { return seams_; }

    // Without voucher.create: the refusal.
    std::optional<QString> permissionRefusal() const;
    // The plan (its full name) not allowed on the router, or a plan or server name that cannot reach it.
    std::optional<VoucherBatchRefusal> planRefusal(const QString& profile, const QString& server,
                                                   const QString& routerId) const;

    // One batch (the caller checked the refusals above).
    QCoro::Task<VoucherBatchOutcome> run(VoucherBatchRequest request);

    // One card sheet for the rows of a run of several plans (named as pdfFileName tells), its print job, the rows
    // saved and counted.
    QCoro::Task<VoucherSheetOutcome> writeRunSheet(QList<VoucherBatchRows> rows, QString shopName, QString routerId,
                                                   QString shopId);

    // Whether sales are tracked on the router (an unread flag counts as off).
    QCoro::Task<bool> trackingOn(QString routerId);

    // The batch's users on the router it was made on, in code order (codes no longer there are skipped).
    QCoro::Task<QList<UnusedUser>> batchUsers(CreatedVoucherBatch batch);

    // `held` while current, else a handle on the same router selected again, else `held` (which refuses).
    std::optional<BoundRouter> sameRouterNow(const std::optional<BoundRouter>& held) const;

    // The day's report left short in this call: the status ends on it.
    const std::optional<QString>& counterWarning() const { return counterWarning_; }
    void clearCounterWarning() { counterWarning_.reset(); }

    // Batches whose users or scripts still wait for the router.
    bool hasPending() const { return !pending_.isEmpty(); }
    // Reads the users of held batches back by their marker and finishes them (charge, sale, rows, sheet), and
    // removes their scripts left on the router. Also run on a timer with back-off.
    QCoro::Task<> settlePending();
    // The router answered again: held batches are settled after the current event, unless a batch runs.
    void routerConnected();

private:
    struct Reservation {
        qint64 amount = 0;
        qint64 unitPrice = 0;
    };
    struct Batch;
    struct Pending {
        std::shared_ptr<Batch> batch;
        std::optional<Reservation> reservation;
        std::optional<BatchReseller> reseller;
        bool unsettled = true; // its users are not read back yet
    };

    void status(const QString& text) const;
    // The batch's router: its own handle, or one on the same router selected again; throws without any.
    VoucherBatchRouter routerOf(const std::shared_ptr<Batch>& batch) const;
    std::optional<BoundRouter> batchRouter(const CreatedVoucherBatch& batch) const;
    QCoro::Task<> settle(std::optional<Reservation> reservation, std::optional<qint64> landed, qint64 count,
                         QString batchId, QString shopId);
    QCoro::Task<> writeScripts(std::shared_ptr<Batch> batch);
    QCoro::Task<QString> reportIdOf(std::shared_ptr<Batch> batch);
    QCoro::Task<std::optional<QStringList>> landedByMarker(std::shared_ptr<Batch> batch);
    QCoro::Task<> removeLeftoverScripts(std::shared_ptr<Batch> batch);
    QCoro::Task<std::optional<VoucherBatchRows>> completeBatch(std::shared_ptr<Batch> batch, QStringList landedCodes,
                                                               std::optional<Reservation> reservation,
                                                               std::optional<BatchReseller> reseller);
    void holdPending(std::shared_ptr<Batch> batch, std::optional<Reservation> reservation,
                     std::optional<BatchReseller> reseller, bool unsettled);
    void scheduleRetry();
    QCoro::Task<std::optional<VoucherBatchRows>> finishOutput(std::shared_ptr<Batch> batch, QList<Voucher> rows);
    QCoro::Task<std::optional<PrintJobHandle>> beginJob(QList<VoucherBatchRows> rows, QString routerId);
    QCoro::Task<> finishJob(std::optional<PrintJobHandle> handle, qint64 sent, std::optional<QString> error);
    QCoro::Task<> countPrinted(bool isVirtual, QList<Voucher> rows, QString batchId, QString shopId);
    QCoro::Task<> pause();

    VoucherBatchSeams seams_;
    Events events_;
    Clock& clock_;
    std::optional<QString> counterWarning_;
    // The router the last batch was made on: its users are read back there.
    std::optional<BoundRouter> lastRouter_;
    // By router id, the last handle a batch was made through: a batch's users are read back there.
    QHash<QString, BoundRouter> batchRouters_;
    QList<Pending> pending_;
    bool settling_ = false;
    std::unique_ptr<Timer> retryTimer_;
    std::chrono::milliseconds retryAfter_{0};
    std::shared_ptr<PrintHistoryRecorder> history_;
};

} // namespace qm
