#pragma once

// The desktop POS print queue: the installed printers and the chosen one,
// the plans of a batch printed one after another with progress, a failure
// state and a retry that resumes where the queue stopped, and a test slip.

#include "core/services/printing/windows_raw_printer.h"
#include "features/printer/api/pos_print_queue.h"
#include "features/printer/service/voucher_print_job.h"
#include "features/slip/api/pos_slip_spec.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class PreferencesStore;
class SharedPrefs;
class PrintHistoryRecorder;
class ReportCounters;

class UsbPosPrintViewModel : public PosPrintQueue {
    Q_OBJECT
public:
    static const QString kPrinterKey; // pos_windows_printer
    static constexpr std::chrono::milliseconds kHistoryLimit{130'000};

    struct Services {
        RouterChannelSource channel;
        // The ids the queue checks (the stored router and shop), none when missing.
        std::function<std::optional<QString>()> routerId;
        std::function<std::optional<QString>()> shopId;
        LocalVoucherSink vouchers;
        std::function<std::shared_ptr<ReportCounters>()> reports; // one per run
        PreferencesStore* prefs = nullptr;                        // the device's when none
        const SharedPrefs* devicePrefs = nullptr;                 // their store, once open
        WindowsRawPrinter::ApiFactory spooler;                    // the system's when none
        RawPrintDelay delay;                                      // between job polls
        std::shared_ptr<PrintHistoryRecorder> recorder;           // made on first use when none
        Clock* clock = nullptr;
        std::chrono::milliseconds pause = VoucherPrintJob::kPause;
    };

    explicit UsbPosPrintViewModel(Services services, QObject* parent = nullptr);
    ~UsbPosPrintViewModel() override;

    // The completion limit of a batch of n slips: 30 s and 2 s a slip.
    static std::chrono::milliseconds completionLimit(qsizetype slips);

    QCoro::Task<bool> printBatches(QList<UsbPlanBatch> batches, QString shopName, QString memberName) override;
    QCoro::Task<bool> printBatch(std::function<QCoro::Task<QList<UnusedUser>>()> loader, QString planName,
                                 QString shopName, QString memberName) override;
    QCoro::Task<bool> retry() override;
    bool canRetry() const override;
    // None on success, else the error's text.
    QCoro::Task<std::optional<QString>> testPrint(QString sampleCode, QString planName,
                                                  std::optional<QString> planProfile, QString shopName) override;
    QCoro::Task<> refreshPrinters() override;
    void selectPrinter(const std::optional<QString>& name) override;

    struct HistorySender {
        QString printerName;
        PrintSend send;
    };
    std::optional<HistorySender> historySender();

    // The stored slip settings and cut flag (the defaults when they cannot be read).
    std::pair<PosSlipSpec, bool> slip() const;
    QCoro::Task<> saveSlip(PosSlipSpec spec);
    QCoro::Task<> saveCut(bool cut);

    PrintHistoryRecorder& history();
    WindowsRawPrinter& printer() { return *printer_; }

    // State.
    const QStringList& printers() const override { return printers_; }
    const std::optional<QString>& selectedPrinter() const override { return selected_; }
    bool refreshing() const override { return refreshing_; }
    const std::optional<QString>& listError() const override { return listError_; }
    bool printersLoaded() const override { return printersLoaded_; }
    bool testing() const override { return testing_; }
    bool running() const override { return running_; }
    const std::optional<QString>& currentPlan() const override { return currentPlan_; }
    int done() const override { return done_; }
    int total() const override { return total_; }
    const std::optional<UsbPrintFailure>& failure() const override { return failure_; }
    const QString& failureDetail() const override { return failureDetail_; }
    int printedCount() const override { return printedCount_; }
    const std::optional<int>& plannedTotal() const { return plannedTotal_; }
    bool singlePlan() const { return singlePlan_; }
    int queuedPlans() const { return int(queue_.size()); }

signals:
    // A run of the queue ended (running went back to false).
    void queueEnded();

private:
    struct Pending {
        std::function<QCoro::Task<QList<UnusedUser>>()> loader;
        QString shopName;
        QString planName;
        std::optional<QString> profileName;
        QString memberName;
        QString shopId;
        QString routerId;
        std::optional<QString> historyId;
        std::optional<QList<UnusedUser>> users;
    };

    QCoro::Task<bool> runQueue();
    QCoro::Task<bool> printPlan(QString printerName);
    QCoro::Task<> noteBehind(QString printerName);
    void fail(UsbPrintFailure failure, QString detail = QString());
    std::unique_ptr<VoucherPrintJob> makeJob(ReportCounters& reports);
    PreferencesStore& prefs() const;
    // The id of the router selected now, empty when none.
    QString selectedRouterId() const;
    void notify() { emit changed(); }

    Services services_;
    Clock& clock_;
    std::unique_ptr<WindowsRawPrinter> printer_;
    std::shared_ptr<PrintHistoryRecorder> recorder_;

    QStringList printers_;
    std::optional<QString> selected_;
    bool refreshing_ = false;
    std::optional<QString> listError_;
    bool printersLoaded_ = false;
    bool testing_ = false;
    bool running_ = false;
    std::optional<QString> currentPlan_;
    int done_ = 0;
    int total_ = 0;
    std::optional<UsbPrintFailure> failure_;
    QString failureDetail_;
    int printedCount_ = 0;
    std::optional<int> plannedTotal_;
    bool singlePlan_ = false;
    QList<Pending> queue_;
};

} // namespace qm
