#pragma once

// Voucher creation, shared by the desktop panel and the narrow screen: the
// form as both fill it in goes to submit, which runs one batch for one plan
// (generateVouchers) or one batch per plan in one run (generateForPlans) and
// gives the outcome the screen shows. The batch itself is VoucherBatchService's;
// this keeps the screens' state and the run of several plans.

#include "core/vouchers/batch_id.h"
#include "features/create/service/voucher_batch_service.h"
#include "features/printer/api/pos_print_queue.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class PlanChoice;
class VoucherCardSpec;

// One line of a several-plan run.
struct VoucherPlanRow {
    QString plan;
    std::optional<QString> fullName;
    qint64 count = 0;
};

// The first refused line of a list, or none. Pure.
std::optional<PlanRowsProblem> checkPlanRows(const QList<VoucherPlanRow>& rows, qint64 alphabetSize, int codeLength);

// Which screen an outcome is worded for: the narrow screen says "added" and
// marks a bare failure "Error: ", the desktop panel says "created".
enum class CreateScreen { desktop, narrow };

// What a screen's form holds when "Create" is pressed.
struct CreateForm {
    CreateScreen screen = CreateScreen::desktop;
    QString output;
    qint64 codeLength = 0;
    std::optional<QString> plan; // the first line's plan
    std::optional<QString> fullPlanName;
    qint64 count = 0;
    QList<VoucherPlanRow> morePlans; // the lines after the first
    std::optional<QString> server;
    QString shopName;
    QString creatorName; // "Admin" when empty
    std::optional<BatchReseller> reseller;
    // Whether a printer is chosen for a POS batch; none where the printer is chosen after the batch.
    std::optional<bool> printerChosen;
    // The router the plans and servers were read from: the batches go there or are refused (the
    // selected router when none).
    std::optional<BoundRouter> plansRouter;
};

// What the screen shows after a submit.
struct CreateOutcome {
    std::optional<QString> message;
    bool success = false;         // a success message (else a failure)
    bool offerHistory = false;    // the message leads to the print history
    std::optional<QString> sheet; // the written card sheet to show
    // The created batches to print, as one batch per plan line (perPlan) or the one batch of one plan.
    QList<CreatedVoucherBatch> print;
    bool perPlan = false;
    bool tellPrinted = true; // the print run's result is told (not after a failed plan line)
    bool done = false;       // nothing is left to do on the screen
    QString shopName;
    QString creatorName;
};

// The whole number in a field; none when it holds anything else.
std::optional<qint64> createFieldNumber(const QString& text);

// The plans the member may create vouchers for on the router (`allowsProfile` unset: every plan).
QStringList creatablePlansOf(const PlanChoice& plans, const QString& routerId,
                             const std::function<bool(QString, QString)>& allowsProfile);

// The router profile's full name of a plan's display name.
std::optional<QString> planFullNameOf(const PlanChoice& plans, const QString& plan);

// One filled-in plan line: the plan (none when unset) and its count.
struct FilledPlan {
    std::optional<QString> plan;
    qint64 count = 0;
};

// What the lines cost: each line's count at its plan's price (0 without a known profile).
qint64 filledPlansCost(const PlanChoice& plans, const QList<FilledPlan>& lines);

// The reseller hint for the counts filled in (those above 0 count): the free vouchers or the
// percentage for the reseller, or the reseller's terms when nothing is filled in.
QString resellerHintFor(const BatchReseller& reseller, const QList<qint64>& counts);

// The reseller of a reseller list entry; entry 0 is "no reseller".
std::optional<BatchReseller> resellerAtEntry(const QList<BatchReseller>& resellers, int entry);

// The server shown: the selected one when listed, else the first; none without a selection.
std::optional<QString> shownServerOf(const PlanChoice& plans);
// The plan shown: the selected one when creatable, else the first creatable.
std::optional<QString> shownPlanOf(const PlanChoice& plans, const QStringList& creatable);

// The server shown (as shownServerOf); a selection no longer listed moves to the shown server after the frame (while
// `context` lives).
std::optional<QString> followServer(QObject* context, PlanChoice* plans);

// The plan shown (as shownPlanOf); a selection that is not creatable moves to the shown plan after the frame (while
// `context` lives).
std::optional<QString> followPlan(QObject* context, PlanChoice* plans, const QStringList& creatable);

// The opening steps of a screen; they stop when `screen` is gone.
struct CreateScreenOpening {
    QPointer<QObject> screen;
    PlanChoice* plans = nullptr;
    std::function<QStringList()> creatable;
    std::function<void()> logoUnreadable;  // told once when the stored logo could not be read
    std::function<void()> restored;        // after the card settings were restored
    std::function<QCoro::Task<>()> loaded; // after the plans and servers were loaded
};

class AppLocalizations;
class CreateVoucherViewModel;

// "Not enough voucher credit" with the cost and the balance.
QString creditShortfallText(const AppLocalizations& l10n, const CreditShortfall& shortfall);
// Why a batch of one plan did not start: the shortfall, the keyspace or the blocked plan; none otherwise.
std::optional<QString> batchRefusalText(const AppLocalizations& l10n, const CreateVoucherViewModel& vm);
// Why a run of several plans did not start: the blocked plan, the plan lines or the shortfall; none otherwise.
std::optional<QString> plansRefusalText(const AppLocalizations& l10n, const CreateVoucherViewModel& vm);
// A batch stopped by the selection of another router: the stop, and how many of its vouchers were written there.
QString batchStoppedText(const AppLocalizations& l10n, const BatchSwitchStop& stop);

class CreateVoucherViewModel : public QObject {
    Q_OBJECT
public:
    // What the batches use; tests give their own.
    using Services = VoucherBatchSeams;

    explicit CreateVoucherViewModel(Services services, QObject* parent = nullptr);
    ~CreateVoucherViewModel() override;

    // The create action of both screens: the form checked, the batch (or one per plan line) run, and what to
    // show, print or open after it.
    QCoro::Task<CreateOutcome> submit(CreateForm form);

    // The view model reset and its sale tracking read, the card settings restored, the plans and servers
    // loaded, then the first creatable plan when none is selected and the server "all" when listed (else the
    // first when none is selected).
    QCoro::Task<> openScreen(CreateScreenOpening steps);

    // The plans the member may create vouchers for on the router (`routerId` unset: the stored one).
    QStringList creatablePlans(const PlanChoice& plans, const std::function<QString()>& routerId = {}) const;

    // Whether the member's allowance (none: no limit) is below the cost while sales are tracked.
    bool creditBlocks(std::optional<qint64> allowance, qint64 cost) const;

    // The created batches as the print queue takes them, each read back from the router by its marker.
    QList<UsbPlanBatch> printQueueBatches(const PlanChoice& plans, const QList<CreatedVoucherBatch>& batches);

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
    // The last batch was stopped by the selection of another router: the text saying what it left there (also
    // the error), told on the screen the shop sees then.
    const std::optional<QString>& switchStop() const { return switchStop_; }
    // Batches whose users or scripts still wait for the router.
    bool hasPendingBatches() const { return service_->hasPending(); }
    // Reads the users of held batches back by their marker and finishes them (charge, sale, rows, sheet), and
    // removes their scripts left on the router. Also run at the next batch and on a timer with back-off.
    QCoro::Task<> settlePending();
    // The router answered again (a new or restored connection): held batches are settled after the current
    // event, unless a batch runs, which settles them itself.
    void routerConnected();
    VoucherCardSettings* cards() const { return service_->seams().cards; }
    Services& services() { return service_->seams(); }
    const Services& services() const { return service_->seams(); }

signals:
    // The status line and its prefix.
    void statusChanged();
    void busyChanged();
    // The error and what it is about: the shortfall, the keyspace, the blocked plan, the plan lines, the held batch.
    void errorChanged();
    // The vouchers written so far of the batch being written.
    void progressChanged();
    // The output, the code choices, the PDF file name and sale tracking.
    void optionsChanged();
    // The last batch, its sheet and the batches of the run.
    void batchChanged();

private:
    void setStatus(const QString& text);
    // Emits the signals of the parts changed since the last notice.
    void notify();
    struct Seen {
        QString status;
        bool busy = false;
        std::optional<QString> error;
        bool shortfall = false;
        bool keyspace = false;
        std::optional<QString> blockedPlan;
        bool rowsProblem = false;
        bool rowFailure = false;
        std::optional<QString> heldBatch;
        std::optional<QString> switchStop;
        qint64 made = 0;
        qint64 making = 0;
        std::optional<QString> output;
        std::optional<PasswordType> passwordType;
        LetterCase letterCase = LetterCase::upper;
        bool avoidLookAlikes = true;
        int codeLength = 6;
        bool saleTracking = false;
        QString pdfFileName;
        std::optional<QString> lastPdfPath;
        std::optional<QString> lastBatch; // its marker
        qsizetype batches = 0;
        qint64 lastLanded = 0;
    };
    Seen seen_;
    void endCall();
    // The stop text when the form's plans were read on a router no longer selected.
    std::optional<QString> plansRouterLeft() const;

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
    // The router of the last form's plans; the next batches are made there.
    std::optional<BoundRouter> formRouter_;
    QList<CreatedVoucherBatch> createdBatches_;
    std::optional<QList<VoucherBatchRows>> collector_;
    std::optional<PlanRowsProblem> rowsProblem_;
    std::optional<PlanRowFailure> rowFailure_;
    qint64 lastLanded_ = 0;
    std::optional<QString> heldBatch_;
    std::optional<QString> switchStop_;
    QString pdfFileName_;
    std::unique_ptr<VoucherBatchService> service_;
};

} // namespace qm
