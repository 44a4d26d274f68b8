#pragma once

// Voucher creation, shared by the desktop panel and the narrow screen: one
// batch for one plan (generateVouchers) or one batch per plan in one run
// (generateForPlans). A batch is charged to the member's allowance, drawn
// against the router's user names, written through temporary scripts of 300
// lines, counted back by its batch marker, settled, recorded as a sale and
// finished as a card sheet, a virtual batch or a POS batch for the print queue.

#include "core/routeros/command_executor.h"
#include "core/scripts/plans/plan_name.h"
#include "core/services/credit/voucher_credit_service.h"
#include "core/services/sales/reseller.h"
#include "core/services/vouchers/voucher_service.h"
#include "core/vouchers/voucher_codes.h"
#include "core/vouchers/voucher_outcome_texts.h"

#include <QCoroTask>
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
class CommandExecutorService;
class PrintHistoryRecorder;
class ReportCounters;
class SalesPort;
class VoucherCardSettings;
class VoucherCardSpec;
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

// One line of a several-plan run.
struct VoucherPlanRow {
    QString plan;
    std::optional<QString> fullName;
    qint64 count = 0;
};

// The first refused line of a list, or none. Pure.
std::optional<PlanRowsProblem> checkPlanRows(const QList<VoucherPlanRow>& rows, qint64 alphabetSize, int codeLength);

// The next batch id: now in milliseconds, strictly above the last id of the process.
QString nextBatchId(qint64 nowMs);

class CreateVoucherViewModel : public QObject {
    Q_OBJECT
public:
    // What the batches use; tests give their own.
    struct Services {
        std::function<std::shared_ptr<CommandExecutorService>()> channel;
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

    explicit CreateVoucherViewModel(Services services, QObject* parent = nullptr);
    ~CreateVoucherViewModel() override;

    QCoro::Task<> generateVouchers(int codeLength, QString plan, std::optional<QString> fullPlanName, QString server,
                                   QString shopName, QString creatorName, qint64 count,
                                   std::optional<BatchReseller> reseller = std::nullopt);
    QCoro::Task<> generateForPlans(int codeLength, std::optional<BatchReseller> reseller, QList<VoucherPlanRow> rows,
                                   QString server, QString shopName, QString creatorName);

    // The batch's users on the router, in code order (codes no longer there are skipped).
    QCoro::Task<QList<UnusedUser>> batchUsers(CreatedVoucherBatch batch);
    QCoro::Task<QList<UnusedUser>> lastBatchUsers();

    void reset();
    void selectOption(std::optional<QString> output);
    void selectPasswordType(std::optional<PasswordType> type);
    void selectLetterCase(LetterCase letterCase);
    void setAvoidLookAlikes(bool on);
    QCoro::Task<> refreshSaleTracking();

    // Card-sheet settings of the next PDF batch (kept for the run).
    void updatePdfLayout(int columns, int rows, QString paper);
    void updatePdfFileDetails(QString folder, QString fileName);
    void updatePdfElements(const VoucherCardSpec& spec);
    const QString& pdfFileName() const { return pdfFileName_; }

    // State.
    const QString& status() const { return status_; }
    const QString& statusPrefix() const { return prefix_; }
    bool busy() const { return busy_; }
    // The batch being written to the router: vouchers made so far, of how many
    // (0 of 0 before the first write).
    qint64 madeSoFar() const { return made_; }
    qint64 makingOf() const { return making_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& output() const { return output_; }
    const std::optional<PasswordType>& passwordType() const { return passwordType_; }
    LetterCase letterCase() const { return letterCase_; }
    bool avoidLookAlikes() const { return avoidLookAlikes_; }
    int codeLength() const { return codeLength_; }
    const std::optional<VoucherKeyspaceException>& keyspaceError() const { return keyspaceError_; }
    const std::optional<CreditShortfall>& creditShortfall() const { return shortfall_; }
    const std::optional<QString>& blockedPlan() const { return blockedPlan_; }
    bool saleTracking() const { return saleTracking_; }
    const std::optional<QString>& lastPdfPath() const { return lastPdfPath_; }
    const std::optional<CreatedVoucherBatch>& lastBatch() const { return lastBatch_; }
    const QList<CreatedVoucherBatch>& createdBatches() const { return createdBatches_; }
    const std::optional<PlanRowsProblem>& planRowsProblem() const { return rowsProblem_; }
    const std::optional<PlanRowFailure>& planRowFailure() const { return rowFailure_; }
    // How many users of the last batch are on the router.
    qint64 lastLanded() const { return lastLanded_; }
    // The id of the last batch when the router stopped answering before its users could be read back: its
    // credit is held until settlePending reads them.
    const std::optional<QString>& heldBatch() const { return heldBatch_; }
    // Batches whose users or scripts still wait for the router.
    bool hasPendingBatches() const { return !pending_.isEmpty(); }
    // Reads the users of held batches back by their marker and finishes them (charge, sale, rows, sheet), and
    // removes their scripts left on the router. Also run at the next batch and on a timer with back-off.
    QCoro::Task<> settlePending();
    // The router answered again (a new or restored connection): held batches are settled after the current
    // event, unless a batch runs, which settles them itself.
    void routerConnected();
    VoucherCardSettings* cards() const { return services_.cards; }
    Services& services() { return services_; }

signals:
    void changed();

private:
    struct CreatedRow {
        QString plan;
        QString name;
        QList<Voucher> vouchers;
    };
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

    void setStatus(const QString& text);
    void notify() { emit changed(); }
    void endCall();
    CommandExecutorService& channel(std::shared_ptr<CommandExecutorService>& holder) const;
    QCoro::Task<bool> trackingOn(QString routerId);
    QCoro::Task<> settle(std::optional<Reservation> reservation, std::optional<qint64> landed, qint64 count,
                         QString batchId, QString shopId);
    QCoro::Task<> writeScripts(std::shared_ptr<Batch> batch);
    QCoro::Task<QString> reportIdOf(std::shared_ptr<Batch> batch);
    QCoro::Task<std::optional<qint64>> countByMarker(QString email);
    QCoro::Task<QSet<QString>> namesByMarker(QString email);
    QCoro::Task<std::optional<QStringList>> landedByMarker(std::shared_ptr<Batch> batch);
    QCoro::Task<> removeLeftoverScripts(std::shared_ptr<Batch> batch);
    QCoro::Task<> completeBatch(std::shared_ptr<Batch> batch, QStringList landedCodes,
                                std::optional<Reservation> reservation, std::optional<BatchReseller> reseller);
    void holdPending(std::shared_ptr<Batch> batch, std::optional<Reservation> reservation,
                     std::optional<BatchReseller> reseller, bool unsettled);
    void scheduleRetry();
    QCoro::Task<> finishOutput(std::shared_ptr<Batch> batch, QList<Voucher> rows);
    QCoro::Task<std::optional<PrintJobHandle>> beginJob(QList<CreatedRow> rows, QString routerId);
    QCoro::Task<> finishJob(std::optional<PrintJobHandle> handle, qint64 sent, std::optional<QString> error);
    QCoro::Task<> countPrinted(bool isVirtual, QList<Voucher> rows, std::shared_ptr<Batch> batch);
    QCoro::Task<> pause();

    Services services_;
    Clock& clock_;
    QString status_;
    QString prefix_;
    bool busy_ = false;
    qint64 made_ = 0;
    qint64 making_ = 0;
    std::optional<QString> error_;
    std::optional<QString> output_;
    std::optional<PasswordType> passwordType_;
    LetterCase letterCase_ = LetterCase::upper;
    bool avoidLookAlikes_ = true;
    int codeLength_ = 6;
    std::optional<VoucherKeyspaceException> keyspaceError_;
    std::optional<CreditShortfall> shortfall_;
    std::optional<QString> blockedPlan_;
    bool saleTracking_ = false;
    std::optional<QString> lastPdfPath_;
    std::optional<CreatedVoucherBatch> lastBatch_;
    QList<CreatedVoucherBatch> createdBatches_;
    std::optional<QList<CreatedRow>> collector_;
    std::optional<PlanRowsProblem> rowsProblem_;
    std::optional<PlanRowFailure> rowFailure_;
    qint64 lastLanded_ = 0;
    std::optional<QString> heldBatch_;
    QList<Pending> pending_;
    bool settling_ = false;
    std::unique_ptr<Timer> retryTimer_;
    std::chrono::milliseconds retryAfter_{0};
    std::shared_ptr<PrintHistoryRecorder> history_;
    QString pdfFileName_;
};

} // namespace qm
