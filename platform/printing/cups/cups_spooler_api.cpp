// The spooler on Linux and macOS: CUPS, through its C library, with the
// server of the environment (CUPS_SERVER) or the system's. Raw jobs go in as
// CUPS_FORMAT_RAW; CUPS states are mapped onto the spooler bits. Built into
// the spooler module only, so the program loads CUPS when it first prints.

#include <QtGlobal>

#ifndef Q_OS_WIN

#include "platform/printing/cups/cups_spooler_api.h"

#include <QMap>

#include <cups/cups.h>

#include <cstring>

namespace qm {

namespace cups_spooler_detail {
namespace {

bool hasReason(ipp_attribute_t* reasons, const char* prefix) {
    if (!reasons) return false;
    const size_t n = std::strlen(prefix);
    for (int i = 0; i < ippGetCount(reasons); ++i) {
        const char* r = ippGetString(reasons, i, nullptr);
        if (r && std::strncmp(r, prefix, n) == 0) return true;
    }
    return false;
}

bool hasErrorReason(ipp_attribute_t* reasons) {
    if (!reasons) return false;
    for (int i = 0; i < ippGetCount(reasons); ++i) {
        const char* r = ippGetString(reasons, i, nullptr);
        const size_t len = r ? std::strlen(r) : 0;
        if (len > 6 && std::strcmp(r + len - 6, "-error") == 0) return true;
    }
    return false;
}

QByteArray printerUri(const QByteArray& name) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name.constData());
    return QByteArray(uri);
}

class CupsSpoolerApi final : public SpoolerApi {
public:
    Handle openPrinter(const QString& name) override {
        const QByteArray n = name.toUtf8();
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, n.constData(), nullptr);
        if (!dest) {
            noteError(cupsLastError() == IPP_STATUS_OK ? IPP_STATUS_ERROR_NOT_FOUND : cupsLastError());
            return 0;
        }
        cupsFreeDests(1, dest);
        const Handle h = nextHandle_++;
        printers_.insert(h, Printer{n});
        return h;
    }

    bool closePrinter(Handle handle) override { return printers_.remove(handle) > 0; }

    std::optional<PrinterState> printerState(Handle handle) override {
        const Printer* p = printer(handle);
        if (!p) return std::nullopt;
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        const QByteArray uri = printerUri(p->name);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
        static const char* const wanted[] = {"printer-state", "printer-state-reasons"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
        ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
            noteError(cupsLastError());
            ippDelete(response);
            return std::nullopt;
        }
        PrinterState state;
        ipp_attribute_t* st = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
        ipp_attribute_t* reasons = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD);
        if ((st && ippGetInteger(st, 0) == IPP_PSTATE_STOPPED) || hasReason(reasons, "paused"))
            state.status |= printer_bits::paused;
        if (hasReason(reasons, "offline")) state.status |= printer_bits::offline;
        if (hasReason(reasons, "media-empty") || hasReason(reasons, "media-needed"))
            state.status |= printer_bits::paperOut;
        if (hasReason(reasons, "media-jam")) state.status |= printer_bits::paperJam;
        if (hasReason(reasons, "door-open") || hasReason(reasons, "cover-open")) state.status |= printer_bits::doorOpen;
        if (hasReason(reasons, "deleting")) state.status |= printer_bits::pendingDeletion;
        if (hasErrorReason(reasons)) state.status |= printer_bits::error;
        ippDelete(response);
        return state;
    }

    quint32 startDocRaw(Handle handle, const QString& documentName) override {
        Printer* p = printer(handle);
        if (!p) return fail0(IPP_STATUS_ERROR_NOT_FOUND);
        const QByteArray title = documentName.toUtf8();
        const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, p->name.constData(), title.constData(), 0, nullptr);
        if (job <= 0) return fail0(cupsLastError());
        p->job = job;
        p->title = title;
        p->documentOpen = false;
        return static_cast<quint32>(job);
    }

    bool startPage(Handle handle) override {
        Printer* p = printer(handle);
        if (!p || p->job <= 0) return failFalse(IPP_STATUS_ERROR_NOT_FOUND);
        const http_status_t s =
            cupsStartDocument(CUPS_HTTP_DEFAULT, p->name.constData(), p->job, p->title.constData(), CUPS_FORMAT_RAW, 1);
        if (s != HTTP_STATUS_CONTINUE) return failFalse(cupsLastError());
        p->documentOpen = true;
        return true;
    }

    qint64 writePrinter(Handle handle, const QByteArray& bytes, qint64 offset, qint64 count) override {
        Printer* p = printer(handle);
        if (!p || !p->documentOpen || offset < 0 || offset + count > bytes.size()) {
            noteError(IPP_STATUS_ERROR_INTERNAL);
            return -1;
        }
        if (count == 0) return 0;
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.constData() + offset, static_cast<size_t>(count)) !=
            HTTP_STATUS_CONTINUE) {
            noteError(cupsLastError());
            return -1;
        }
        return count;
    }

    bool endPage(Handle handle) override { return printer(handle) != nullptr || failFalse(IPP_STATUS_ERROR_NOT_FOUND); }

    bool endDoc(Handle handle) override {
        Printer* p = printer(handle);
        if (!p || !p->documentOpen) return failFalse(IPP_STATUS_ERROR_NOT_FOUND);
        p->documentOpen = false;
        const ipp_status_t s = cupsFinishDocument(CUPS_HTTP_DEFAULT, p->name.constData());
        if (s > IPP_STATUS_OK_EVENTS_COMPLETE) return failFalse(s);
        return true;
    }

    bool abortDoc(Handle handle) override {
        Printer* p = printer(handle);
        if (!p) return failFalse(IPP_STATUS_ERROR_NOT_FOUND);
        if (p->documentOpen) {
            p->documentOpen = false;
            cupsFinishDocument(CUPS_HTTP_DEFAULT, p->name.constData());
        }
        if (p->job <= 0) return true;
        return cancel(*p, p->job);
    }

    bool cancelJob(Handle handle, quint32 jobId) override {
        Printer* p = printer(handle);
        if (!p) return failFalse(IPP_STATUS_ERROR_NOT_FOUND);
        return cancel(*p, static_cast<int>(jobId));
    }

    JobLookup jobState(Handle handle, quint32 jobId) override {
        Printer* p = printer(handle);
        if (!p) return JobLookup::noAnswer();
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        const QByteArray uri = printerUri(p->name);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
        static const char* const wanted[] = {"job-state", "job-printer-state-reasons"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
        ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        const ipp_status_t status = cupsLastError();
        if (status == IPP_STATUS_ERROR_NOT_FOUND) {
            noteError(status);
            ippDelete(response);
            return JobLookup::goneJob();
        }
        if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
            noteError(status);
            ippDelete(response);
            return JobLookup::noAnswer();
        }
        ipp_attribute_t* st = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
        ipp_attribute_t* reasons = ippFindAttribute(response, "job-printer-state-reasons", IPP_TAG_KEYWORD);
        quint32 bits = 0;
        switch (st ? ippGetInteger(st, 0) : 0) {
        case IPP_JSTATE_HELD: bits |= job_bits::paused; break;
        case IPP_JSTATE_PROCESSING: bits |= job_bits::printing; break;
        case IPP_JSTATE_STOPPED: bits |= job_bits::error; break;
        case IPP_JSTATE_CANCELED: bits |= job_bits::deleted; break;
        case IPP_JSTATE_ABORTED: bits |= job_bits::deleted | job_bits::error; break;
        case IPP_JSTATE_COMPLETED: bits |= job_bits::complete | job_bits::printed; break;
        default: break;
        }
        if (!(bits & job_bits::complete)) {
            if (hasReason(reasons, "offline")) bits |= job_bits::offline;
            if (hasReason(reasons, "media-empty") || hasReason(reasons, "media-needed")) bits |= job_bits::paperOut;
            if (hasReason(reasons, "paused")) bits |= job_bits::paused;
        }
        ippDelete(response);
        return JobLookup::ofStatus(bits);
    }

    std::optional<QStringList> enumPrinters(quint32) override {
        cups_dest_t* dests = nullptr;
        const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        const ipp_status_t status = cupsLastError();
        if (n == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
            noteError(status);
            cupsFreeDests(n, dests);
            return std::nullopt;
        }
        QStringList names;
        for (int i = 0; i < n; ++i)
            if (!dests[i].instance && dests[i].name && *dests[i].name) names << QString::fromUtf8(dests[i].name);
        cupsFreeDests(n, dests);
        return names;
    }

    std::optional<QString> defaultPrinter() override {
        cups_dest_t* dests = nullptr;
        const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        std::optional<QString> name;
        if (cups_dest_t* d = cupsGetDest(nullptr, nullptr, n, dests)) name = QString::fromUtf8(d->name);
        cupsFreeDests(n, dests);
        return name;
    }

    QString describeError(quint32 code) override {
        if (code == lastError_ && !lastErrorText_.isEmpty()) return lastErrorText_;
        return QString::fromUtf8(ippErrorString(static_cast<ipp_status_t>(code))).trimmed();
    }

    quint32 lastError() const override { return lastError_; }
    SpoolerFamily family() const override { return SpoolerFamily::cups; }

private:
    struct Printer {
        QByteArray name;
        int job = 0;
        QByteArray title;
        bool documentOpen = false;
    };

    Printer* printer(Handle h) {
        auto it = printers_.find(h);
        return it == printers_.end() ? nullptr : &it.value();
    }
    void noteError(ipp_status_t status) {
        lastError_ = static_cast<quint32>(status);
        const char* text = cupsLastErrorString();
        lastErrorText_ = text && cupsLastError() == status ? QString::fromUtf8(text).trimmed() : QString();
    }
    quint32 fail0(ipp_status_t status) {
        noteError(status);
        return 0;
    }
    bool failFalse(ipp_status_t status) {
        noteError(status);
        return false;
    }
    bool cancel(const Printer& p, int job) {
        const ipp_status_t s = cupsCancelJob2(CUPS_HTTP_DEFAULT, p.name.constData(), job, 0);
        if (s > IPP_STATUS_OK_EVENTS_COMPLETE) return failFalse(s);
        return true;
    }

    QMap<Handle, Printer> printers_;
    Handle nextHandle_ = 1;
    quint32 lastError_ = 0;
    QString lastErrorText_;
};

} // namespace
} // namespace cups_spooler_detail

SpoolerApi* makeCupsSpoolerApi() { return new cups_spooler_detail::CupsSpoolerApi; }

} // namespace qm

#endif
