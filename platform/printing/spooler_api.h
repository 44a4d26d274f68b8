#pragma once

// The print spooler as the raw printer sees it: one call per operation,
// each failing call keeping its error for lastError(). The states use the
// Windows spooler's bit values; other spoolers map their states onto them.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace qm {

// Status and attribute bits of a printer (PRINTER_INFO_2).
namespace printer_bits {
inline constexpr quint32 paused = 0x1;
inline constexpr quint32 error = 0x2;
inline constexpr quint32 pendingDeletion = 0x4;
inline constexpr quint32 paperJam = 0x8;
inline constexpr quint32 paperOut = 0x10;
inline constexpr quint32 offline = 0x80;
inline constexpr quint32 notAvailable = 0x1000;
inline constexpr quint32 userIntervention = 0x100000;
inline constexpr quint32 doorOpen = 0x400000;
inline constexpr quint32 attributeWorkOffline = 0x400;
} // namespace printer_bits

// Status bits of a job (JOB_INFO_1).
namespace job_bits {
inline constexpr quint32 paused = 0x1;
inline constexpr quint32 error = 0x2;
inline constexpr quint32 deleting = 0x4;
inline constexpr quint32 printing = 0x10;
inline constexpr quint32 offline = 0x20;
inline constexpr quint32 paperOut = 0x40;
inline constexpr quint32 printed = 0x80;
inline constexpr quint32 deleted = 0x100;
inline constexpr quint32 blockedDevq = 0x200;
inline constexpr quint32 userIntervention = 0x400;
inline constexpr quint32 complete = 0x1000;
} // namespace job_bits

struct PrinterState {
    quint32 status = 0;
    quint32 attributes = 0;
};

// found: the status was read; gone: the spooler no longer knows the job;
// neither: the spooler gave no answer.
struct JobLookup {
    bool found = false;
    bool gone = false;
    quint32 status = 0;

    static JobLookup ofStatus(quint32 s) { return {true, false, s}; }
    static JobLookup goneJob() { return {false, true, 0}; }
    static JobLookup noAnswer() { return {}; }
};

// Whose calls and codes a spooler's failures are told in.
enum class SpoolerFamily { windows, cups };

class SpoolerApi {
public:
    using Handle = quintptr;
    static constexpr quint32 kEnumLocalAndConnections = 6;

    virtual ~SpoolerApi() = default;

    virtual Handle openPrinter(const QString& name) = 0; // 0 on failure
    virtual bool closePrinter(Handle handle) = 0;
    virtual std::optional<PrinterState> printerState(Handle handle) = 0;
    virtual quint32 startDocRaw(Handle handle, const QString& documentName) = 0; // job id, 0 on failure
    virtual bool startPage(Handle handle) = 0;
    // Offers `count` bytes from `offset`; the number written, -1 on failure.
    virtual qint64 writePrinter(Handle handle, const QByteArray& bytes, qint64 offset, qint64 count) = 0;
    virtual bool endPage(Handle handle) = 0;
    virtual bool endDoc(Handle handle) = 0;
    virtual bool abortDoc(Handle handle) = 0;
    virtual bool cancelJob(Handle handle, quint32 jobId) = 0;
    virtual JobLookup jobState(Handle handle, quint32 jobId) = 0;
    virtual std::optional<QStringList> enumPrinters(quint32 flags) = 0;
    virtual std::optional<QString> defaultPrinter() = 0;
    // The system's text for an error code, trimmed; empty when none.
    virtual QString describeError(quint32 code) = 0;
    // The error of the most recent failing call (0 at first).
    virtual quint32 lastError() const = 0;
    virtual SpoolerFamily family() const { return SpoolerFamily::windows; }
};

// The spooler of this platform: CUPS off Windows, winspool on Windows.
std::unique_ptr<SpoolerApi> makeSystemSpoolerApi();

} // namespace qm
