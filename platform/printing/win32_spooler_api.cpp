// The spooler on Windows: winspool, with GetLastError and FormatMessageW.
// Every native block is allocated zeroed for its call and freed after it.

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "platform/printing/spooler_api.h"

#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <vector>

namespace qm {

namespace win32_spooler_detail {
namespace {

std::wstring wide(const QString& s) { return s.toStdWString(); }

class Win32SpoolerApi final : public SpoolerApi {
public:
    Handle openPrinter(const QString& name) override {
        std::wstring n = wide(name);
        HANDLE h = nullptr;
        if (!OpenPrinterW(n.data(), &h, nullptr) || !h) {
            note();
            return 0;
        }
        return reinterpret_cast<Handle>(h);
    }

    bool closePrinter(Handle handle) override { return ok(ClosePrinter(native(handle))); }

    std::optional<PrinterState> printerState(Handle handle) override {
        DWORD needed = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<BYTE> buffer(needed, 0);
            DWORD offered = needed;
            if (GetPrinterW(native(handle), 2, offered ? buffer.data() : nullptr, offered, &needed) && offered) {
                const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
                return PrinterState{info->Status, info->Attributes};
            }
            note();
            if (lastError_ != ERROR_INSUFFICIENT_BUFFER && needed <= offered) break;
        }
        return std::nullopt;
    }

    quint32 startDocRaw(Handle handle, const QString& documentName) override {
        std::wstring doc = wide(documentName);
        std::wstring type = L"RAW";
        DOC_INFO_1W info{};
        info.pDocName = doc.data();
        info.pOutputFile = nullptr;
        info.pDatatype = type.data();
        const DWORD job = StartDocPrinterW(native(handle), 1, reinterpret_cast<LPBYTE>(&info));
        if (job == 0) note();
        return job;
    }

    bool startPage(Handle handle) override { return ok(StartPagePrinter(native(handle))); }

    qint64 writePrinter(Handle handle, const QByteArray& bytes, qint64 offset, qint64 count) override {
        std::vector<BYTE> block(static_cast<size_t>(count), 0);
        if (count > 0) std::memcpy(block.data(), bytes.constData() + offset, static_cast<size_t>(count));
        DWORD written = 0;
        if (!WritePrinter(native(handle), block.data(), static_cast<DWORD>(count), &written)) {
            note();
            return -1;
        }
        return written;
    }

    bool endPage(Handle handle) override { return ok(EndPagePrinter(native(handle))); }
    bool endDoc(Handle handle) override { return ok(EndDocPrinter(native(handle))); }
    bool abortDoc(Handle handle) override { return ok(AbortPrinter(native(handle))); }

    bool cancelJob(Handle handle, quint32 jobId) override {
        return ok(SetJobW(native(handle), jobId, 0, nullptr, JOB_CONTROL_DELETE));
    }

    JobLookup jobState(Handle handle, quint32 jobId) override {
        DWORD needed = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<BYTE> buffer(needed, 0);
            DWORD offered = needed;
            if (GetJobW(native(handle), jobId, 1, offered ? buffer.data() : nullptr, offered, &needed) && offered) {
                const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
                return JobLookup::ofStatus(info->Status);
            }
            note();
            if (lastError_ == ERROR_INVALID_PARAMETER) return JobLookup::goneJob();
            if (lastError_ != ERROR_INSUFFICIENT_BUFFER && needed <= offered) break;
        }
        return JobLookup::noAnswer();
    }

    std::optional<QStringList> enumPrinters(quint32 flags) override {
        DWORD needed = 0;
        DWORD returned = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<BYTE> buffer(needed, 0);
            DWORD offered = needed;
            if (EnumPrintersW(flags, nullptr, 4, offered ? buffer.data() : nullptr, offered, &needed, &returned)) {
                QStringList names;
                if (!offered) return names;
                const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
                for (DWORD i = 0; i < returned; ++i)
                    if (info[i].pPrinterName && *info[i].pPrinterName)
                        names << QString::fromWCharArray(info[i].pPrinterName);
                return names;
            }
            note();
            if (lastError_ != ERROR_INSUFFICIENT_BUFFER && needed <= offered) break;
        }
        return std::nullopt;
    }

    std::optional<QString> defaultPrinter() override {
        DWORD size = 0;
        if (!GetDefaultPrinterW(nullptr, &size)) note();
        if (size == 0) return std::nullopt;
        std::vector<wchar_t> buffer(size, 0);
        if (!GetDefaultPrinterW(buffer.data(), &size)) {
            note();
            return std::nullopt;
        }
        return QString::fromWCharArray(buffer.data());
    }

    QString describeError(quint32 code) override {
        std::vector<wchar_t> buffer(512, 0);
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                       buffer.data(), 512, nullptr);
        if (n == 0) return QString();
        return QString::fromWCharArray(buffer.data(), static_cast<int>(n)).trimmed();
    }

    quint32 lastError() const override { return lastError_; }

private:
    static HANDLE native(Handle h) { return reinterpret_cast<HANDLE>(h); }
    void note() { lastError_ = GetLastError(); }
    bool ok(BOOL result) {
        if (!result) note();
        return result != FALSE;
    }

    quint32 lastError_ = 0;
};

} // namespace
} // namespace win32_spooler_detail

std::unique_ptr<SpoolerApi> makeSystemSpoolerApi() { return std::make_unique<win32_spooler_detail::Win32SpoolerApi>(); }

} // namespace qm

#endif
