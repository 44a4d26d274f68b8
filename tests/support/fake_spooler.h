#pragma once

// A print spooler whose answers the test sets; it notes every call and every
// spooled document. Job answers are asked by the time since the job's first poll.

#include "core/utils/clock.h"
#include "platform/printing/spooler_api.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace qm::test {

// A spooler whose answers the test sets; it notes every call.
class FakeSpooler final : public SpoolerApi {
public:
    QStringList calls;
    std::optional<PrinterState> state = PrinterState{};
    quint32 jobId = 42;
    std::function<qint64(qint64 offset, qint64 count)> write = [](qint64, qint64 count) { return count; };
    bool endDocOk = true;
    bool openOk = true;
    quint32 error = 0;
    // The job's answer at each poll, by the time since the first poll.
    std::function<JobLookup(std::chrono::milliseconds)> job = [](auto) { return JobLookup::goneJob(); };
    std::optional<QStringList> printers = QStringList{};
    // The error a refused listing leaves.
    quint32 enumError = 1722;
    SpoolerFamily spoolerFamily = SpoolerFamily::windows;
    std::optional<QString> defaultName = QString();
    // Every spooled document: its name and bytes.
    QList<std::pair<QString, QByteArray>> documents;
    Clock* clock = nullptr;
    std::optional<std::chrono::milliseconds> firstPoll;
    QByteArray written;

    Handle openPrinter(const QString& name) override {
        calls << QStringLiteral("open ") + name;
        if (!openOk) return 0;
        return 7;
    }
    bool closePrinter(Handle) override {
        calls << QStringLiteral("close");
        return true;
    }
    std::optional<PrinterState> printerState(Handle) override {
        calls << QStringLiteral("state");
        return state;
    }
    quint32 startDocRaw(Handle, const QString& doc) override {
        calls << QStringLiteral("startDoc ") + doc;
        documents << std::make_pair(doc, QByteArray());
        firstPoll.reset();
        return jobId;
    }
    bool startPage(Handle) override {
        calls << QStringLiteral("startPage");
        return true;
    }
    qint64 writePrinter(Handle, const QByteArray& bytes, qint64 offset, qint64 count) override {
        calls << QStringLiteral("write %1+%2").arg(offset).arg(count);
        const qint64 n = write(offset, count);
        if (n > 0) {
            written += bytes.mid(offset, n);
            if (!documents.isEmpty()) documents.last().second += bytes.mid(offset, n);
        }
        if (n < 0) error = 1167;
        return n;
    }
    bool endPage(Handle) override {
        calls << QStringLiteral("endPage");
        return true;
    }
    bool endDoc(Handle) override {
        calls << QStringLiteral("endDoc");
        if (!endDocOk) error = 5;
        return endDocOk;
    }
    bool abortDoc(Handle) override {
        calls << QStringLiteral("abort");
        error = 6; // aborting changes the last error
        return true;
    }
    bool cancelJob(Handle, quint32 id) override {
        calls << QStringLiteral("cancel %1").arg(id);
        return true;
    }
    JobLookup jobState(Handle, quint32) override {
        const auto now = clock->monotonic();
        if (!firstPoll) firstPoll = now;
        calls << QStringLiteral("poll");
        return job(now - *firstPoll);
    }
    std::optional<QStringList> enumPrinters(quint32 flags) override {
        calls << QStringLiteral("enum %1").arg(flags);
        if (!printers) error = enumError;
        return printers;
    }
    std::optional<QString> defaultPrinter() override { return defaultName; }
    QString describeError(quint32 code) override {
        return code == 0 ? QString() : QStringLiteral("system text %1").arg(code);
    }
    quint32 lastError() const override { return error; }
    SpoolerFamily family() const override { return spoolerFamily; }
};

} // namespace qm::test
