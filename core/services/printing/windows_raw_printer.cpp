#include "core/services/printing/windows_raw_printer.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "l10n/app_localizations.h"
#include "platform/printing/spooler_module.h"

Q_LOGGING_CATEGORY(lcRawPrint, "qm.printing.raw")

namespace qm {

namespace windows_raw_printer_detail {
namespace {

struct PreflightRow {
    quint32 status;
    quint32 attributes;
    const char* message;
};

// The first row that matches refuses the printer.
const PreflightRow kPreflight[] = {
    {printer_bits::offline | printer_bits::notAvailable, printer_bits::attributeWorkOffline,
     "the printer is offline — check the USB cable and power"},
    {printer_bits::paused, 0, "the printer queue is paused"},
    {printer_bits::paperOut, 0, "the printer is out of paper"},
    {printer_bits::paperJam, 0, "the printer has a paper jam"},
    {printer_bits::doorOpen, 0, "the printer cover is open"},
    {printer_bits::pendingDeletion, 0, "the printer is being removed"},
    {printer_bits::error | printer_bits::userIntervention, 0, "the printer reports an error"},
};

struct JobProblem {
    quint32 bits;
    const char* message;
};

const JobProblem kJobProblems[] = {
    {job_bits::offline, "the printer went offline — check the USB cable and power"},
    {job_bits::paperOut, "the printer is out of paper"},
    {job_bits::blockedDevq, "the driver refused the job"},
    {job_bits::paused, "the print job is paused"},
    {job_bits::error | job_bits::userIntervention, "the printer reported an error — check the cable, power and paper"},
};

// server-error-service-unavailable: nothing answers where CUPS should be.
constexpr quint32 kIppServiceUnavailable = 0x0502;

const char* const kDeletedBeforePrinting = "the print job was deleted before it printed";

} // namespace
} // namespace windows_raw_printer_detail

using namespace windows_raw_printer_detail;

QString rawPrintCall(RawPrintStep step, SpoolerFamily family) {
    if (family == SpoolerFamily::cups) {
        switch (step) {
        case RawPrintStep::enumerate: return QStringLiteral("cupsGetDests");
        case RawPrintStep::open: return QStringLiteral("cupsGetNamedDest");
        case RawPrintStep::status: return QStringLiteral("Get-Printer-Attributes");
        case RawPrintStep::startDoc: return QStringLiteral("cupsCreateJob");
        case RawPrintStep::startPage: return QStringLiteral("cupsStartDocument");
        case RawPrintStep::write: return QStringLiteral("cupsWriteRequestData");
        case RawPrintStep::endPage: return QStringLiteral("cupsWriteRequestData");
        case RawPrintStep::endDoc: return QStringLiteral("cupsFinishDocument");
        case RawPrintStep::job: return QStringLiteral("print job");
        }
        return {};
    }
    switch (step) {
    case RawPrintStep::enumerate: return QStringLiteral("EnumPrinters");
    case RawPrintStep::open: return QStringLiteral("OpenPrinter");
    case RawPrintStep::status: return QStringLiteral("GetPrinter");
    case RawPrintStep::startDoc: return QStringLiteral("StartDocPrinter");
    case RawPrintStep::startPage: return QStringLiteral("StartPagePrinter");
    case RawPrintStep::write: return QStringLiteral("WritePrinter");
    case RawPrintStep::endPage: return QStringLiteral("EndPagePrinter");
    case RawPrintStep::endDoc: return QStringLiteral("EndDocPrinter");
    case RawPrintStep::job: return QStringLiteral("print job");
    }
    return {};
}

QString WindowsPrinterException::textOf(RawPrintStep step, const QString& printerName, std::optional<quint32> code,
                                        const QString& message, SpoolerFamily family) {
    QString text = rawPrintCall(step, family);
    if (step != RawPrintStep::job && step != RawPrintStep::status) text += QStringLiteral(" failed");
    if (!printerName.isEmpty()) text += QStringLiteral(" (\"") + printerName + QStringLiteral("\")");
    if (!message.isEmpty()) text += QStringLiteral(": ") + message;
    if (code && family == SpoolerFamily::cups) {
        // A missing spooler module has no IPP status; its message says why.
        if (*code != spooler_module::kUnavailable)
            text += QStringLiteral(" (IPP status 0x%1)").arg(*code, 4, 16, QLatin1Char('0'));
    } else if (code) {
        text += QStringLiteral(" (error ") + QString::number(*code) + QLatin1Char(')');
    }
    return text;
}

WindowsPrinterException::WindowsPrinterException(RawPrintStep step, QString printerName, std::optional<quint32> code,
                                                 QString message, SpoolerFamily family)
    : AppException(textOf(step, printerName, code, message, family)), step_(step), printer_(std::move(printerName)),
      code_(code), detail_(std::move(message)) {}

RawJobWatch::RawJobWatch(std::function<JobLookup()> lookup, std::function<void()> cancel, Clock& clock,
                         RawPrintDelay delay)
    : lookup_(std::move(lookup)), cancel_(std::move(cancel)), clock_(clock), delay_(std::move(delay)) {}

std::optional<QString> RawJobWatch::problemOf(quint32 status) {
    for (const JobProblem& p : kJobProblems)
        if (status & p.bits) return QString::fromUtf8(p.message);
    return std::nullopt;
}

QCoro::Task<> RawJobWatch::wait(QString printerName, std::chrono::milliseconds limit) {
    const auto start = clock_.monotonic();
    std::optional<std::chrono::milliseconds> problemSince;
    bool sawDeleting = false;
    auto failJob = [&](const QString& message) {
        cancel_();
        return WindowsPrinterException(RawPrintStep::job, printerName, std::nullopt, message);
    };
    for (;;) {
        const JobLookup lookup = lookup_();
        const auto now = clock_.monotonic();
        if (lookup.gone) {
            // A job that left the queue after it was being deleted never printed.
            if (sawDeleting)
                throw WindowsPrinterException(RawPrintStep::job, printerName, std::nullopt,
                                              QString::fromUtf8(kDeletedBeforePrinting));
            co_return;
        }
        if (lookup.found) {
            const quint32 s = lookup.status;
            if (s & (job_bits::printed | job_bits::complete)) co_return;
            if (s & job_bits::deleted) {
                throw failJob(s & job_bits::error ? *problemOf(job_bits::error)
                                                  : QString::fromUtf8(kDeletedBeforePrinting));
            }
            if (s & job_bits::deleting) sawDeleting = true;
            if (const auto problem = problemOf(s)) {
                if (!problemSince) problemSince = now;
                if (now - *problemSince >= kProblemHold) throw failJob(*problem);
            } else {
                problemSince.reset();
            }
        }
        if (now - start >= limit) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            throw failJob(QStringLiteral("the printer did not finish the job within ") + QString::number(seconds) +
                          QStringLiteral(" s — the job was cancelled"));
        }
        co_await delay_(kPoll);
    }
}

WindowsRawPrinter::WindowsRawPrinter(ApiFactory factory, RawPrintDelay delay, Clock* clock)
    : factory_(std::move(factory)), delay_(std::move(delay)), clock_(clock ? *clock : Clock::system()) {
    if (!delay_) {
        Clock* c = &clock_;
        delay_ = [c](std::chrono::milliseconds by) { return qm::delay(*c, by); };
    }
}

WindowsRawPrinter::~WindowsRawPrinter() = default;

SpoolerApi& WindowsRawPrinter::api() {
    if (!api_) api_ = factory_();
    return *api_;
}

WindowsPrinterException WindowsRawPrinter::lastErrorFailure(RawPrintStep step, const QString& printerName) {
    const quint32 code = api().lastError();
    return WindowsPrinterException(step, printerName, code, code != 0 ? api().describeError(code) : QString(),
                                   api().family());
}

QStringList WindowsRawPrinter::listPrinters() {
    const auto names = api().enumPrinters(SpoolerApi::kEnumLocalAndConnections);
    const bool cups = api().family() == SpoolerFamily::cups;
    if (!names) {
        const WindowsPrinterException failure = lastErrorFailure(RawPrintStep::enumerate, QString());
        // The print service is not running (or not installed) on this computer.
        if (cups && failure.code() == kIppServiceUnavailable)
            throw AppException(failure.message() + QLatin1Char('\n') +
                               AppLocalizations::current().text("phCupsNotRunning"));
        throw failure;
    }
    if (cups && names->isEmpty()) throw AppException(AppLocalizations::current().text("phNoQueueYet"));
    return *names;
}

std::optional<QString> WindowsRawPrinter::defaultPrinter() {
    const auto name = api().defaultPrinter();
    if (!name || name->isEmpty()) return std::nullopt;
    return name;
}

void WindowsRawPrinter::preflight(SpoolerApi::Handle handle, const QString& printerName) {
    const auto state = api().printerState(handle);
    if (!state) return;
    for (const PreflightRow& row : kPreflight)
        if ((state->status & row.status) || (state->attributes & row.attributes))
            throw WindowsPrinterException(RawPrintStep::status, printerName, std::nullopt,
                                          QString::fromUtf8(row.message), api().family());
}

quint32 WindowsRawPrinter::spool(SpoolerApi::Handle handle, const QString& printerName, const QByteArray& bytes,
                                 const QString& documentName) {
    SpoolerApi& s = api();
    const quint32 job = s.startDocRaw(handle, documentName);
    if (job == 0) throw lastErrorFailure(RawPrintStep::startDoc, printerName);
    // Until the page has ended, a failure aborts the document (after its
    // error is read, since aborting changes the last error).
    auto abortWith = [&](const WindowsPrinterException& e) {
        s.abortDoc(handle);
        return e;
    };
    if (!s.startPage(handle)) throw abortWith(lastErrorFailure(RawPrintStep::startPage, printerName));
    const qint64 total = bytes.size();
    for (qint64 offset = 0; offset < total;) {
        const qint64 written = s.writePrinter(handle, bytes, offset, total - offset);
        if (written < 0) throw abortWith(lastErrorFailure(RawPrintStep::write, printerName));
        if (written == 0)
            throw abortWith(WindowsPrinterException(RawPrintStep::write, printerName, std::nullopt,
                                                    QStringLiteral("the printer accepted no bytes (") +
                                                        QString::number(offset) + QStringLiteral(" of ") +
                                                        QString::number(total) + QStringLiteral(" sent)"),
                                                    s.family()));
        offset += written;
    }
    if (!s.endPage(handle)) throw abortWith(lastErrorFailure(RawPrintStep::endPage, printerName));
    if (!s.endDoc(handle)) {
        const WindowsPrinterException e = lastErrorFailure(RawPrintStep::endDoc, printerName);
        s.cancelJob(handle, job);
        throw e;
    }
    return job;
}

QCoro::Task<> WindowsRawPrinter::printRaw(QString printerName, QByteArray bytes, std::chrono::milliseconds limit,
                                          QString documentName) {
    if (bytes.isEmpty()) co_return;
    SpoolerApi& s = api();
    const SpoolerApi::Handle handle = s.openPrinter(printerName);
    if (handle == 0) throw lastErrorFailure(RawPrintStep::open, printerName);
    std::exception_ptr failure;
    try {
        preflight(handle, printerName);
        const quint32 job = spool(handle, printerName, bytes, documentName);
        RawJobWatch watch([&s, handle, job] { return s.jobState(handle, job); },
                          [&s, handle, job] { s.cancelJob(handle, job); }, clock_, delay_);
        co_await watch.wait(printerName, limit);
    } catch (...) {
        failure = std::current_exception();
    }
    s.closePrinter(handle);
    if (failure) std::rethrow_exception(failure);
}

} // namespace qm
