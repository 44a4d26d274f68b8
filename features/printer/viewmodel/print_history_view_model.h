#pragma once

// Print history behind its screens: pages of the selected router's jobs with
// a filter, one job's codes looked up on the router, ticks, and printing the
// ticked codes again on a POS printer or as a PDF card sheet. Codes never
// printed go through a full print run; codes printed before are only printed
// again and noted as a reprint.

#include "core/services/membership/membership_scopes.h"
#include "core/vouchers/voucher_service.h"
#include "features/printer/api/print_job.h"
#include "features/printer/service/history_code_reads.h"
#include "features/printer/service/voucher_print_job.h"
#include "features/slip/api/pos_slip_spec.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class VoucherCardSettings;
class PrintHistoryRecorder;
class ReportCounters;

enum class PrintHistoryFilter { all, problems, pos, pdf };
QString printHistoryFilterName(PrintHistoryFilter filter);

enum class HistoryCodeState { unknown, unused, used, expired, gone };

struct HistoryCode {
    PrintJobCode code;
    qsizetype position = 0;
    bool sent = false;
    QString planName;
    bool blocked = false;
    HistoryCodeState state = HistoryCodeState::unknown;
    std::optional<QString> routerId;
    bool printed = false;
    bool ticked = false;
    bool operator==(const HistoryCode&) const = default;

    bool selectable() const {
        return !blocked && (state == HistoryCodeState::unknown || state == HistoryCodeState::unused);
    }
};

struct HistoryActionResult {
    int firstTime = 0;
    int again = 0;
    std::optional<QString> error;
    std::optional<QString> file;
};

class PrintHistoryViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kChunk = 50;
    static constexpr int kPasses = 3;
    static constexpr std::chrono::milliseconds kReadDeadline{20'000};

    // Writes a card sheet of the vouchers with their plans' display names and
    // gives the saved file's path.
    using PdfWriter = std::function<QCoro::Task<QString>(QList<Voucher>, QStringList)>;
    // The slips of one plan group: (plan display name, plan profile, serial total).
    using SlipPrintingFor = std::function<SlipPrinting(const QString&, const QString&, int)>;

    struct Services {
        RouterChannelSource channel;
        LocalVoucherSink vouchers;
        std::shared_ptr<ReportCounters> reports;
        // None: a recorder over the shared default store, made on first use.
        std::shared_ptr<PrintHistoryRecorder> recorder;
        Clock* clock = nullptr;
        std::chrono::milliseconds pause = VoucherPrintJob::kPause;
        // The member's standing (that of nobody signed in when none); outlives the view model.
        const MembershipScopes* scopes = nullptr;
    };

    explicit PrintHistoryViewModel(Services services, QObject* parent = nullptr);
    ~PrintHistoryViewModel() override;

    PrintHistoryRecorder& recorder();

    // List.
    QCoro::Task<> open(QString routerId, std::optional<QString> creatorEmail, bool everyCreator);
    QCoro::Task<> loadMore();
    QList<PrintJob> jobs() const { return jobs_; }
    QList<PrintJob> visible() const;
    PrintHistoryFilter filter() const { return filter_; }
    void setFilter(PrintHistoryFilter filter);
    bool loading() const { return loading_; }
    bool readFailed() const { return readFailed_; }
    bool hasMore() const { return hasMore_; }
    const QString& routerId() const { return routerId_; }

    // Detail.
    QCoro::Task<> openDetail(PrintJob job);
    void closeDetail();
    QCoro::Task<> checkState();
    const std::optional<PrintJob>& openJob() const { return job_; }
    const QList<HistoryCode>& codes() const { return codes_; }
    bool checking() const { return checking_; }
    bool stateFailed() const { return stateFailed_; }
    // Why the check failed when it was refused (another router selected), else none.
    const std::optional<QString>& stateProblem() const { return stateProblem_; }
    void setTicked(qsizetype position, bool value);
    void setAllTicked(bool value);
    QList<HistoryCode> ticked() const;
    // False with nothing selectable or nothing ticked, true with all, none when mixed.
    std::optional<bool> allTicked() const;
    int tickedAlreadyPrinted() const;
    bool hasBlockedPlanCodes() const;
    bool busy() const { return busy_; }
    int progressDone() const { return progressDone_; }
    int progressTotal() const { return progressTotal_; }

    // Actions.
    QCoro::Task<HistoryActionResult> printPos(QString printerName, PrintSend send, QString shopId,
                                              SlipPrintingFor slips, QString userName);
    QCoro::Task<HistoryActionResult> savePdf(QString shopId, QString userName, PdfWriter writer);

signals:
    // The page of jobs, the filter and whether more follow.
    void rowsChanged();
    // A page read, a state check or a reprint runs.
    void busyChanged();
    // A failed read or state check.
    void errorChanged();
    // The open job and its codes (states and ticks).
    void jobChanged();
    void progressChanged();

private:
    const MembershipScopes& scopes() const { return services_.scopes ? *services_.scopes : signedOutScopes(); }
    enum class Action { pos, pdf };
    struct ActionArgs {
        QString printerName;
        PrintSend send;
        QString shopId;
        SlipPrintingFor slips;
        QString userName;
        PdfWriter writer;
        // The router channel taken when the action started: all of it goes there.
        SelectedRouterChannel router;
    };
    QCoro::Task<HistoryActionResult> act(Action action, ActionArgs args);
    QCoro::Task<HistoryActionResult> runPos(PrintJob job, QList<HistoryCode> ticked, ActionArgs args);
    QCoro::Task<HistoryActionResult> runPdf(PrintJob job, QList<HistoryCode> ticked, ActionArgs args);
    // Finds the router row ids of the codes without one; none on success, else the error text.
    QCoro::Task<std::optional<QString>> resolveIds(SelectedRouterChannel router, QString routerId,
                                                   QList<HistoryCode>* codes);
    QCoro::Task<> noteReprint(PrintJob job, int count, PrintJobKind kind);
    // A print job sending every router sentence through `router`.
    std::unique_ptr<VoucherPrintJob> makeJob(const SelectedRouterChannel& router);
    QList<QList<HistoryCode>> byPlan(const PrintJob& job, const QList<HistoryCode>& codes) const;
    static QList<UnusedUser> usersOf(const QList<HistoryCode>& group);
    // Each code's serial on the sheet (its position, from 1).
    static QList<std::optional<int>> serialsOf(const QList<HistoryCode>& group);
    // The picked codes never sent nor printed (`first`) and the others (`again`).
    static void splitFirstTime(const QList<HistoryCode>& picked, QList<HistoryCode>& first, QList<HistoryCode>& again);
    QString planProfileOf(const PrintJob& job, qint64 position) const;
    void setProgress(int done);
    // Emits the signals of the parts changed since the last notice.
    void notify();
    struct Seen {
        QList<PrintJob> jobs;
        PrintHistoryFilter filter = PrintHistoryFilter::all;
        bool hasMore = false;
        bool loading = false;
        bool checking = false;
        bool busy = false;
        bool readFailed = false;
        bool stateFailed = false;
        std::optional<QString> stateProblem;
        std::optional<PrintJob> job;
        QList<HistoryCode> codes;
        int progressDone = 0;
        int progressTotal = 0;
    };
    Seen seen_;

    Services services_;
    Clock& clock_;
    std::shared_ptr<PrintHistoryRecorder> recorder_;

    QString routerId_;
    std::optional<QString> creatorEmail_;
    QList<PrintJob> jobs_;
    std::optional<qsizetype> nextOffset_;
    bool hasMore_ = false;
    PrintHistoryFilter filter_ = PrintHistoryFilter::all;
    bool loading_ = false;
    bool readFailed_ = false;
    quint64 generation_ = 0;
    quint64 loadingGeneration_ = 0;

    std::optional<PrintJob> job_;
    QList<HistoryCode> codes_;
    quint64 detailGeneration_ = 0;
    bool checking_ = false;
    bool stateFailed_ = false;
    std::optional<QString> stateProblem_;

    bool busy_ = false;
    int progressDone_ = 0;
    int progressTotal_ = 0;
};

// What the narrow and the desktop history screens share: the view model and card settings they work on,
// what they read of the session, and the steps of their loads and reprints.
struct PrintHistoryScreenDeps {
    PrintHistoryViewModel* history = nullptr;
    VoucherCardSettings* cards = nullptr;
    std::function<std::optional<QString>()> routerId; // the stored router's id
    std::function<std::optional<QString>()> shopId;
    std::function<bool()> isShopAdmin;
    std::function<std::optional<QString>()> memberName;
    std::function<QString()> shopName; // the home view model's display shop name
};

// Opens the stored router's history: every creator's jobs for a shop admin,
// else the signed-in member's own.
QCoro::Task<> openPrintHistory(const PrintHistoryScreenDeps& deps);

// Who and what a reprint from the history is for.
struct HistoryReprintFor {
    QString shopId;
    QString shopName;
    QString member; // the member's name, else the screen's fallback
};
HistoryReprintFor historyReprintFor(const PrintHistoryScreenDeps& deps, const QString& memberFallback);

// The slips of each plan group of a reprint: the settings (the plan's own
// picture when they print as one), the cut flag and the shop's name.
PrintHistoryViewModel::SlipPrintingFor historySlips(PosSlipSpec settings, bool cutAfterEach, QString shopName);

// A card sheet of the reprinted codes with the shop's name, in `folder` when
// given, else where the card settings put sheets.
PrintHistoryViewModel::PdfWriter historyPdfWriter(VoucherCardSettings* cards, QString shopName,
                                                  std::optional<QString> folder = std::nullopt);

} // namespace qm
