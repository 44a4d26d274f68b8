/*
 * Prints voucher plans on a Windows raw printer as one queue, plan after plan, and keeps what is
 * left for a retry. printBatches fills the queue; runQueue takes it through printPlan, which loads
 * the codes, builds the slip and gives a VoucherPrintJob its send callback. On a stop, fail()
 * holds the cause and noteBehind writes history rows for the plans still waiting. running_ guards
 * the queue, printedCount_ carries the serial numbers across plans and retries, and a QPointer is
 * checked after awaits because the view model may be deleted meanwhile.
 */
#include "features/printer/viewmodel/usb_pos_print_view_model.h"

#include "core/services/prefs/preferences_store.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/reports/report_service.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"
#include "core/utils/failure_text.h"
#include "features/slip/api/pos_slip_prefs.h"
#include "features/printer/api/print_job_store.h"
#include "features/printer/service/slip_printing.h"
#include "features/slip/api/print_utils.h"

#include <QLoggingCategory>
#include <QCoroSignal>
#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPrintQueue, "qm.printing.queue")

namespace qm {

namespace usb_print_detail {
namespace {
const QString kVouchersDocument = QStringLiteral("Quillmeade vouchers");
const QString kTestDocument = QStringLiteral("Quillmeade test slip");

// The lines logged here carry failure texts, so they pass through redactSecrets before they are
// written.
void logLine(const QString& text) { qCDebug(lcPrintQueue).noquote() << redactSecrets(text); }

// The co_return makes this a coroutine, so the exception travels in the task and reaches whoever
// awaits the send, instead of leaving the callback as a direct throw.
QCoro::Task<> refuseOtherRouter() {
    throw AppException(otherRouterSelectedText());
    co_return;
}
} // namespace
} // namespace usb_print_detail

using namespace usb_print_detail;

// The remembered printer is stored under this key; with another text, choices already saved would
// no longer be found.
const QString UsbPosPrintViewModel::kPrinterKey = QStringLiteral("pos_windows_printer");

// noteBehind puts these names into history texts when a failure has no detail. The switch has no
// default, so compiler warnings can point to an enum value added without a name.
QString usbPrintFailureName(UsbPrintFailure failure) {
    switch (failure) {
    case UsbPrintFailure::noPrinter: return QStringLiteral("noPrinter");
    case UsbPrintFailure::readBack: return QStringLiteral("readBack");
    case UsbPrintFailure::nothingToPrint: return QStringLiteral("nothingToPrint");
    case UsbPrintFailure::send: return QStringLiteral("send");
    case UsbPrintFailure::recording: return QStringLiteral("recording");
    case UsbPrintFailure::otherRouter: return QStringLiteral("otherRouter");
    }
    return {};
}

// Services left out fall back to defaults: the system clock and the system spooler. The recorder
// may stay null here, as history() creates one on first use.
UsbPosPrintViewModel::UsbPosPrintViewModel(Services services, QObject* parent)
    : PosPrintQueue(parent), services_(std::move(services)),
      clock_(services_.clock ? *services_.clock : Clock::system()), recorder_(services_.recorder) {
    printer_ = std::make_unique<WindowsRawPrinter>(services_.spooler ? services_.spooler : makeSystemSpoolerApi,
                                                   services_.delay, &clock_);
}

UsbPosPrintViewModel::~UsbPosPrintViewModel() = default;

// The time allowed grows with the batch: 30 s plus 2 s a slip, so 10 slips get 50 s. A negative
// count is taken as 0 and still gets 30 s.
std::chrono::milliseconds UsbPosPrintViewModel::completionLimit(qsizetype slips) {
    return std::chrono::milliseconds(30'000 + 2'000 * std::max<qsizetype>(slips, 0));
}

// A directly given store wins over the device preferences. With neither it throws, so callers here
// run it inside a try and go on without the stored value.
PreferencesStore& UsbPosPrintViewModel::prefs() const {
    if (services_.prefs) return *services_.prefs;
    if (!services_.devicePrefs) throw AppException(QStringLiteral("No preferences for the POS printer"));
    return services_.devicePrefs->store();
}

// The recorder made here is kept, so later jobs write through the same one.
PrintHistoryRecorder& UsbPosPrintViewModel::history() {
    if (!recorder_)
        recorder_ = std::make_shared<PrintHistoryRecorder>(nullptr, PrintHistoryRecorder::IdentityReader{}, &clock_);
    return *recorder_;
}

// The job receives reports by reference. Callers therefore declare their shared_ptr before the
// job, which makes the job be destroyed first.
std::unique_ptr<VoucherPrintJob> UsbPosPrintViewModel::makeJob(ReportCounters& reports) {
    return std::make_unique<VoucherPrintJob>(services_.channel, services_.vouchers, reports, history(), clock_,
                                             services_.pause);
}

void UsbPosPrintViewModel::fail(UsbPrintFailure failure, QString detail) {
    failure_ = failure;
    failureDetail_ = std::move(detail);
    notify();
}

// Replaces the whole queue, including plans left from a stopped run, and starts the counts at
// zero. The running_ test is a loop because several callers may wake on the same queueEnded and
// one of them may have started its run first.
QCoro::Task<bool> UsbPosPrintViewModel::printBatches(QList<UsbPlanBatch> batches, QString shopName,
                                                     QString memberName) {
    QPointer<UsbPosPrintViewModel> self(this);
    // The batches' shop and router are those of the call, also when the batches wait below.
    const QString shopId = services_.shopId ? services_.shopId().value_or(QString()) : QString();
    const QString routerId = services_.routerId ? services_.routerId().value_or(QString()) : QString();
    // One queue at a time: batches queued while another prints (the narrow screen queues after it closed)
    // wait for that run to end, and the caller of that run has read its counts before they are replaced.
    while (running_) {
        co_await qCoro(this, &UsbPosPrintViewModel::queueEnded);
        if (!self) co_return false;
        co_await delay(clock_, std::chrono::milliseconds(0));
        if (!self) co_return false;
    }
    queue_.clear();
    bool allCounted = true;
    int planned = 0;
    for (const UsbPlanBatch& b : batches) {
        queue_ << Pending{b.loader, shopName, b.planName,   b.profileName, memberName,
                          shopId,   routerId, std::nullopt, std::nullopt};
        if (b.codeCount)
            planned += *b.codeCount;
        else
            allCounted = false;
    }
    printedCount_ = 0;
    // A total is known only if every batch states its count: 20 and 30 give 50, while 20 and an
    // unknown count give none, and the slips then get no total from here.
    plannedTotal_ = allCounted ? std::optional<int>(planned) : std::nullopt;
    singlePlan_ = batches.size() == 1;
    co_return co_await runQueue();
}

QCoro::Task<bool> UsbPosPrintViewModel::printBatch(std::function<QCoro::Task<QList<UnusedUser>>()> loader,
                                                   QString planName, QString shopName, QString memberName) {
    QList<UsbPlanBatch> batches{UsbPlanBatch{std::move(loader), planName, std::nullopt, std::nullopt}};
    co_return co_await printBatches(std::move(batches), std::move(shopName), std::move(memberName));
}

QString UsbPosPrintViewModel::selectedRouterId() const {
    return services_.routerId ? services_.routerId().value_or(QString()) : QString();
}

// A retry needs a stopped run with plans left. A recording failure is excluded because its slips
// are already on paper, and nothingToPrint because there are no codes to send.
bool UsbPosPrintViewModel::canRetry() const {
    return !running_ && !queue_.isEmpty() && failure_ && *failure_ != UsbPrintFailure::recording &&
           *failure_ != UsbPrintFailure::nothingToPrint;
}

QCoro::Task<bool> UsbPosPrintViewModel::retry() {
    if (!canRetry()) co_return false;
    co_return co_await runQueue();
}

// The checks up to running_ leave the queue untouched, so after choosing a printer or going back
// to the right router, retry() can start with the same plans. printedCount_ is not reset here,
// which lets a retry continue the numbering.
QCoro::Task<bool> UsbPosPrintViewModel::runQueue() {
    if (queue_.isEmpty()) co_return true;
    // Copied once for the whole run: choosing another printer meanwhile does not move the later
    // plans to it.
    const std::optional<QString> printer = selected_;
    failure_.reset();
    failureDetail_.clear();
    if (!printer) {
        fail(UsbPrintFailure::noPrinter);
        co_return false;
    }
    // Testing the first plan is enough, as printBatches gives all plans of a queue the same shop
    // and router.
    if (queue_.first().shopId.isEmpty() || queue_.first().routerId.isEmpty()) {
        fail(UsbPrintFailure::send, QStringLiteral("No shop or router is selected."));
        co_return false;
    }
    if (selectedRouterId() != queue_.first().routerId) {
        fail(UsbPrintFailure::otherRouter);
        co_return false;
    }
    running_ = true;
    notify();
    QPointer<UsbPosPrintViewModel> self(this);
    std::exception_ptr unexpected;
    bool ok = true;
    try {
        while (!queue_.isEmpty()) {
            const bool printed = co_await printPlan(*printer);
            if (!self) co_return false;
            if (printed) {
                queue_.removeFirst();
                continue;
            }
            // A plan stopped by another router keeps the plans behind it for the retry on its router.
            if (failure_ != UsbPrintFailure::otherRouter) co_await noteBehind(*printer);
            ok = false;
            break;
        }
    } catch (...) {
        // Held until the running state is reset, then passed on to the caller.
        unexpected = std::current_exception();
    }
    // Also covers a deletion while noteBehind was waiting, which leaves the loop without a check
    // of its own.
    if (!self) co_return false;
    running_ = false;
    currentPlan_.reset();
    notify();
    // running_ must be false before this signal, since callers waiting in printBatches test it
    // again when they wake. Sending it before the rethrow wakes them after an unexpected exception
    // too.
    emit queueEnded();
    if (unexpected) std::rethrow_exception(unexpected);
    co_return ok;
}

// Prints the first plan of the queue. True tells runQueue to remove it; false means fail() has set
// the cause, and the plan stays for a retry unless only its recording failed.
QCoro::Task<bool> UsbPosPrintViewModel::printPlan(QString printerName) {
    QPointer<UsbPosPrintViewModel> self(this);
    currentPlan_ = queue_.first().planName;
    done_ = 0;
    total_ = queue_.first().users ? int(queue_.first().users->size()) : 0;
    notify();
    // Codes are already present on a retry or when noteBehind loaded them. The loader is not asked
    // again then, so codes that were printed before the stop do not come back.
    if (!queue_.first().users) {
        std::optional<QList<UnusedUser>> loaded;
        std::optional<QString> error;
        try {
            loaded = co_await queue_.first().loader();
        } catch (...) {
            // A plan whose codes cannot be read stops the queue with that text below.
            error = failureText(std::current_exception());
        }
        if (!self) co_return false;
        if (error) {
            fail(UsbPrintFailure::readBack, *error);
            co_return false;
        }
        queue_.first().users = *loaded;
        total_ = int(loaded->size());
    }
    const Pending plan = queue_.first();
    const QList<UnusedUser> users = *plan.users;
    if (users.isEmpty()) {
        if (queue_.size() > 1) co_return true; // an empty plan among others is passed over
        fail(UsbPrintFailure::nothingToPrint);
        co_return false;
    }
    // Another router selected since the queue started (or while these codes were read): its slips could not
    // be recorded there, so the plan waits, unprinted, for its router.
    if (selectedRouterId() != plan.routerId) {
        fail(UsbPrintFailure::otherRouter);
        co_return false;
    }

    const std::pair<PosSlipSpec, bool> stored = slip();
    const bool cut = stored.second;
    const PosSlipSpec settings = stored.first.forPlanProfile(plan.profileName);
    // This owner must outlive the job below, which only refers to the counters.
    const std::shared_ptr<ReportCounters> reports =
        services_.reports ? services_.reports() : std::make_shared<ReportService>();
    std::unique_ptr<VoucherPrintJob> job = makeJob(*reports);

    const qsizetype u = users.size();
    const int b = VoucherPrintJob::batchSizeFor(slipsPerRowOf(settings));
    WindowsRawPrinter* printer = printer_.get();
    PrintRunRequest req;
    req.planName = plan.planName;
    req.planProfile = plan.profileName;
    req.printerName = printerName;
    req.reprintOf = plan.historyId;
    req.routerId = plan.routerId;
    const QString planRouter = plan.routerId;
    // self is tested before the raw printer pointer is used, because the view model owns that
    // printer. The router is compared for each batch, so a change in the middle of a plan stops
    // the next batch.
    req.send = [self, planRouter, printer, printerName, b, u](PrinterBytes bytes, int i) {
        // Slips printed once another router is selected could never be recorded on theirs: the run stops.
        if (!self || self->selectedRouterId() != planRouter) return refuseOtherRouter();
        // Slips in batch i, for the time limit: with 25 codes and batches of 10, batches 0 and 1
        // have 10 and batch 2 has 5. The clamp keeps an index past the end at 0.
        const qsizetype n = std::clamp<qsizetype>(u - qsizetype(b) * i, 0, b);
        return printer->printRaw(printerName, bytes.bytes, completionLimit(n), kVouchersDocument);
    };
    req.shopId = plan.shopId;
    // A single plan counts what is printed plus what is left, so a retry keeps the total: 12
    // printed and 8 left still give 20. Several plans use the total added up in printBatches.
    const std::optional<int> serialTotal = singlePlan_ ? std::optional<int>(printedCount_ + int(u)) : plannedTotal_;
    req.slips = slipPrintingFor(settings, cut, plan.shopName, plan.planName, serialTotal);
    req.memberName = plan.memberName;
    req.users = users;
    // Serials run on across plans and retries: after 12 printed slips the next one is number 13.
    req.serialStart = printedCount_ + 1;
    req.onBatch = [self](int done, int total) {
        if (!self) return;
        self->done_ = done;
        self->total_ = total;
        self->notify();
    };

    const Outcome<VoucherPrintOutcome> run = co_await job->run(req);
    if (!self) co_return false;
    // No outcome means no list of printed codes, so neither the plan's codes nor printedCount_
    // change.
    if (!run) {
        // A failed send stops the queue with its text.
        fail(UsbPrintFailure::send, run.failure().text);
        co_return false;
    }
    const VoucherPrintOutcome* outcome = &run.value();
    if (outcome->recordingError) {
        // The slips are printed: they count and are not printed again.
        printedCount_ += int(outcome->printed.size());
        queue_.removeFirst();
        fail(UsbPrintFailure::recording, *outcome->recordingError);
        co_return false;
    }
    printedCount_ += int(outcome->printed.size());
    // Only the first job's id is kept. A retry passes it on as reprintOf, so further attempts
    // refer to the same history entry.
    if (!queue_.first().historyId) queue_.first().historyId = outcome->jobId;
    if (!outcome->error) co_return true;
    // Only the codes not yet printed stay in the plan: if 12 of 20 came out, the retry sends the
    // other 8.
    queue_.first().users = outcome->notPrinted;
    fail(UsbPrintFailure::send, *outcome->error);
    co_return false;
}

// Gives each waiting plan a history row that says why it was not printed. Indexes into queue_ stay
// valid across the awaits because running_ is still true, which makes printBatches wait before it
// replaces the queue. A failure for one plan is logged and the loop goes on with the next.
QCoro::Task<> UsbPosPrintViewModel::noteBehind(QString printerName) {
    QPointer<UsbPosPrintViewModel> self(this);
    const QString reason = failureDetail_.isEmpty() && failure_ ? usbPrintFailureName(*failure_) : failureDetail_;
    // After a recording failure the stopped plan has left the queue already.
    const qsizetype from = failure_ == UsbPrintFailure::recording ? 0 : 1;
    for (qsizetype i = from; i < queue_.size(); ++i) {
        // A plan noted at an earlier stop already has its row; a second stop must not add another.
        if (queue_[i].historyId) continue;
        try {
            // The row needs the codes, so they are loaded now and kept, and a later retry prints
            // this same list.
            if (!queue_[i].users) {
                const QList<UnusedUser> loaded = co_await queue_[i].loader();
                if (!self) co_return;
                queue_[i].users = loaded;
            }
            const Pending plan = queue_[i];
            const std::shared_ptr<ReportCounters> reports =
                services_.reports ? services_.reports() : std::make_shared<ReportService>();
            std::unique_ptr<VoucherPrintJob> job = makeJob(*reports);
            const std::optional<QString> id = co_await job->noteNotSent(
                QStringLiteral("Not printed: the plan before it stopped (") + reason + QStringLiteral(")."),
                plan.planName, plan.profileName, printerName, plan.routerId, *plan.users);
            if (!self) co_return;
            // When this plan is printed later, the id goes along as reprintOf and ties the print
            // to this row.
            queue_[i].historyId = id;
        } catch (...) {
            // The history row is a record only; the queue stops as it would without it.
            if (!self) co_return;
            logLine(QStringLiteral("USB print: plan ") + queue_[i].planName +
                    QStringLiteral(" not written to history: ") + failureText(std::current_exception()));
        }
    }
}

// Prints sample slips outside the queue, with the stored slip settings adapted to the plan
// profile. The result is the error text, or nullopt when the print went through; failure_ and the
// history are not touched, so a stopped queue can still be retried.
QCoro::Task<std::optional<QString>> UsbPosPrintViewModel::testPrint(QString sampleCode, QString planName,
                                                                    std::optional<QString> planProfile,
                                                                    QString shopName) {
    if (!selected_) co_return QStringLiteral("No printer is selected.");
    const QString printerName = *selected_;
    testing_ = true;
    notify();
    QPointer<UsbPosPrintViewModel> self(this);
    std::optional<QString> error;
    try {
        const std::pair<PosSlipSpec, bool> stored = slip();
        const bool cut = stored.second;
        const PosSlipSpec settings = stored.first.forPlanProfile(planProfile);
        QList<UnusedUser> users;
        // Sample codes belong to no user, so the first field stays empty.
        for (const QString& code : settings.sampleCodes(sampleCode)) users << UnusedUser{QString(), code};
        QList<std::optional<int>> serials;
        for (int s : settings.sampleSerials()) serials << s;
        const PosRasterBytes bytes = co_await PrintUtils::generateReceipt(users, shopName, planName, true, cut, 100,
                                                                          serials, settings, clock_.now());
        if (!self) co_return std::nullopt;
        co_await printer_->printRaw(printerName, bytes.bytes(), completionLimit(1), kTestDocument);
    } catch (...) {
        // The test print's failure is its result's text.
        error = failureText(std::current_exception());
    }
    if (!self) co_return error;
    testing_ = false;
    notify();
    co_return error;
}

// Nothing is awaited in here, so the body runs through without a suspension and needs no QPointer.
QCoro::Task<> UsbPosPrintViewModel::refreshPrinters() {
    refreshing_ = true;
    listError_.reset();
    notify();
    try {
        const QStringList names = printer_->listPrinters();
        std::optional<QString> remembered;
        try {
            remembered = prefs().getString(kPrinterKey);
        } catch (...) {
            // No remembered printer: the system's default is chosen below.
        }
        const std::optional<QString> fallback = printer_->defaultPrinter();
        std::optional<QString> choice;
        // The first candidate that is still installed wins. If the selected printer is gone, the
        // remembered one is listed and a default exists, the remembered one is taken; if none is
        // listed, nothing is selected.
        for (const std::optional<QString>& candidate : {selected_, remembered, fallback})
            if (!choice && candidate && names.contains(*candidate)) choice = candidate;
        printers_ = names;
        selected_ = choice;
    } catch (...) {
        // The printer list could not be read: shown as the list's error.
        printers_.clear();
        selected_.reset();
        listError_ = failureText(std::current_exception());
    }
    refreshing_ = false;
    printersLoaded_ = true;
    notify();
    co_return;
}

// An empty name is ignored, so the selection cannot be cleared from here. The choice takes effect
// and is announced before it is saved, and a failed save does not undo it.
void UsbPosPrintViewModel::selectPrinter(const std::optional<QString>& name) {
    if (!name || name == selected_) return;
    selected_ = name;
    notify();
    PreferencesStore* store = nullptr;
    try {
        store = &prefs();
    } catch (...) {
        // The choice holds for this session; only its remembering is lost, and logged.
        logLine(QStringLiteral("USB printer choice not saved: ") + failureText(std::current_exception()));
        return;
    }
    // The lambda captures nothing and gets its values as parameters, which live in the coroutine
    // frame; captures would be gone with the temporary closure while the save still runs. The
    // store is a plain pointer and must last until the save ends.
    detach(
        [](PreferencesStore* s, QString value) -> QCoro::Task<> {
            try {
                co_await s->setString(UsbPosPrintViewModel::kPrinterKey, value);
            } catch (...) {
                // As above: the choice holds, its remembering is logged as lost.
                logLine(QStringLiteral("USB printer choice not saved: ") + failureText(std::current_exception()));
            }
        }(store, *name),
        QStringLiteral("USB printer choice"));
}

// Binds the printer selected at this moment; a later choice does not redirect a sender already
// handed out. It holds a plain pointer to the printer owned here, so it may be used only while
// this view model lives.
std::optional<UsbPosPrintViewModel::HistorySender> UsbPosPrintViewModel::historySender() {
    if (!selected_) return std::nullopt;
    WindowsRawPrinter* printer = printer_.get();
    const QString name = *selected_;
    return HistorySender{name, [printer, name](PrinterBytes bytes, int) {
                             return printer->printRaw(name, bytes.bytes, kHistoryLimit, kVouchersDocument);
                         }};
}

// Read anew for each plan and each test print, so a changed setting applies from the next plan on,
// not within a running one. If either value cannot be read, both fall back together: the default
// slip without a cut.
std::pair<PosSlipSpec, bool> UsbPosPrintViewModel::slip() const {
    try {
        const PreferencesStore& store = prefs();
        return {PosSlipPrefs::specFrom(store, PosSlipSpec()), PosSlipPrefs::cutAfterEachFrom(store)};
    } catch (...) {
        // Unreadable slip settings must not stop a print: the default slip, logged.
        logLine(QStringLiteral("Slip settings not read, printing the default: ") +
                failureText(std::current_exception()));
        return {PosSlipSpec(), false};
    }
}

// Failures end here as a log line, so a caller awaiting this learns nothing of a lost save.
QCoro::Task<> UsbPosPrintViewModel::saveSlip(PosSlipSpec spec) {
    try {
        co_await PosSlipPrefs::saveSpec(prefs(), spec);
    } catch (...) {
        // The slip shown stays; only its saving is lost, and logged.
        logLine(QStringLiteral("Slip settings not saved: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<> UsbPosPrintViewModel::saveCut(bool cut) {
    try {
        co_await PosSlipPrefs::saveCutAfterEach(prefs(), cut);
    } catch (...) {
        // The switch shown stays; only its saving is lost, and logged.
        logLine(QStringLiteral("Cut setting not saved: ") + failureText(std::current_exception()));
    }
}

} // namespace qm
