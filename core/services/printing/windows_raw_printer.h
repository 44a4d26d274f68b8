#pragma once

// Raw printing through the system spooler: a finished ESC/POS byte stream goes
// in as one RAW document, and the job is followed until the printer has
// finished it. The spooler itself sits behind SpoolerApi (CUPS or winspool).

#include "core/utils/app_exception.h"
#include "platform/printing/spooler_api.h"

#include <QByteArray>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcRawPrint)

namespace qm {

class Clock;

// The step at which raw printing failed, in order.
enum class RawPrintStep { enumerate, open, status, startDoc, startPage, write, endPage, endDoc, job };

// "EnumPrinters", "OpenPrinter", "GetPrinter", ..., "print job"; under CUPS
// its calls: "cupsGetDests", "cupsGetNamedDest", ...
QString rawPrintCall(RawPrintStep step, SpoolerFamily family = SpoolerFamily::windows);

class WindowsPrinterException : public AppException {
public:
    WindowsPrinterException(RawPrintStep step, QString printerName, std::optional<quint32> code, QString message,
                            SpoolerFamily family = SpoolerFamily::windows);

    RawPrintStep step() const { return step_; }
    const QString& printerName() const { return printer_; }
    std::optional<quint32> code() const { return code_; }
    const QString& detail() const { return detail_; }

    // The call, " failed" (not for status and job), (" + name + ") when named,
    // ": " and the message when there is one, " (error N)" when there is a code
    // (under CUPS " (IPP status 0xNNNN)", and none for a spooler that is missing).
    static QString textOf(RawPrintStep step, const QString& printerName, std::optional<quint32> code,
                          const QString& message, SpoolerFamily family = SpoolerFamily::windows);

private:
    RawPrintStep step_;
    QString printer_;
    std::optional<quint32> code_;
    QString detail_;
};

using RawPrintDelay = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

// Follows one spooled job to its end: polls every 250 ms, fails when a
// problem is seen for 2 s on end or when the limit passes, and deletes the
// job whenever it fails. A job counts as printed only when the spooler says
// it printed or completed, or when it left the queue without being deleted.
class RawJobWatch {
public:
    static constexpr std::chrono::milliseconds kPoll{250};
    static constexpr std::chrono::milliseconds kProblemHold{2'000};

    RawJobWatch(std::function<JobLookup()> lookup, std::function<void()> cancel, Clock& clock, RawPrintDelay delay);

    QCoro::Task<> wait(QString printerName, std::chrono::milliseconds limit);

    // The problem a job status shows, or none.
    static std::optional<QString> problemOf(quint32 status);

private:
    std::function<JobLookup()> lookup_;
    std::function<void()> cancel_;
    Clock& clock_;
    RawPrintDelay delay_;
};

class WindowsRawPrinter {
public:
    using ApiFactory = std::function<std::unique_ptr<SpoolerApi>()>;

    // The spooler layer is made by `factory` on first use; `delay` waits
    // between job polls and `clock` gives the elapsed time (the system's when none).
    explicit WindowsRawPrinter(ApiFactory factory = makeSystemSpoolerApi, RawPrintDelay delay = {},
                               Clock* clock = nullptr);
    ~WindowsRawPrinter();

    // The local and connected printers; throws WindowsPrinterException (enumerate).
    // Under CUPS a listing that finds no print service throws its failure's text
    // with how to get the service going, and an empty one what to do to add a
    // printer queue (both as AppException).
    QStringList listPrinters();
    std::optional<QString> defaultPrinter();
    // Completes when the printer has finished the job; empty bytes complete at once.
    QCoro::Task<> printRaw(QString printerName, QByteArray bytes, std::chrono::milliseconds limit,
                           QString documentName);

    SpoolerApi& api();

private:
    WindowsPrinterException lastErrorFailure(RawPrintStep step, const QString& printerName);
    void preflight(SpoolerApi::Handle handle, const QString& printerName);
    quint32 spool(SpoolerApi::Handle handle, const QString& printerName, const QByteArray& bytes,
                  const QString& documentName);

    ApiFactory factory_;
    RawPrintDelay delay_;
    Clock& clock_;
    std::unique_ptr<SpoolerApi> api_;
};

} // namespace qm
