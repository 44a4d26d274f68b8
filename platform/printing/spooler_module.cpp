#include <QtGlobal>

#ifndef Q_OS_WIN

#include "platform/printing/spooler_module.h"

#include "core/utils/module_file.h"
#include "platform/printing/spooler_module_abi.h"

namespace qm {

namespace spooler_module {

QString defaultPath() { return moduleBesideProgram(QStringLiteral("spooler_cups.so")); }

Outcome<const QmSpoolerModuleApi*> load(const QString& path) {
    return moduleApi<QmSpoolerModuleApi>(path, QM_SPOOLER_ENTRY_NAME, QStringLiteral("print spooler module"),
                                         QM_SPOOLER_ABI_VERSION,
                                         [](const QmSpoolerModuleApi& a) { return a.makeSpooler != nullptr; });
}

} // namespace spooler_module

namespace spooler_module_detail {
namespace {

// Loads the module on the first call and hands every call on to its spooler.
class ModuleSpoolerApi final : public SpoolerApi {
public:
    explicit ModuleSpoolerApi(QString path) : path_(std::move(path)) {}

    Handle openPrinter(const QString& name) override { return call(&SpoolerApi::openPrinter, Handle{0}, name); }
    bool closePrinter(Handle h) override { return call(&SpoolerApi::closePrinter, false, h); }
    std::optional<PrinterState> printerState(Handle h) override {
        return call(&SpoolerApi::printerState, std::optional<PrinterState>(), h);
    }
    quint32 startDocRaw(Handle h, const QString& documentName) override {
        return call(&SpoolerApi::startDocRaw, quint32{0}, h, documentName);
    }
    bool startPage(Handle h) override { return call(&SpoolerApi::startPage, false, h); }
    qint64 writePrinter(Handle h, const QByteArray& bytes, qint64 offset, qint64 count) override {
        return call(&SpoolerApi::writePrinter, qint64{-1}, h, bytes, offset, count);
    }
    bool endPage(Handle h) override { return call(&SpoolerApi::endPage, false, h); }
    bool endDoc(Handle h) override { return call(&SpoolerApi::endDoc, false, h); }
    bool abortDoc(Handle h) override { return call(&SpoolerApi::abortDoc, false, h); }
    bool cancelJob(Handle h, quint32 jobId) override { return call(&SpoolerApi::cancelJob, false, h, jobId); }
    JobLookup jobState(Handle h, quint32 jobId) override {
        return call(&SpoolerApi::jobState, JobLookup::noAnswer(), h, jobId);
    }
    std::optional<QStringList> enumPrinters(quint32 flags) override {
        return call(&SpoolerApi::enumPrinters, std::optional<QStringList>(), flags);
    }
    std::optional<QString> defaultPrinter() override {
        return call(&SpoolerApi::defaultPrinter, std::optional<QString>());
    }
    QString describeError(quint32 code) override {
        if (code == spooler_module::kUnavailable && !why_.isEmpty())
            return QStringLiteral("Printing is not available: ") + why_;
        SpoolerApi* s = spooler();
        return s ? s->describeError(code) : QString();
    }
    quint32 lastError() const override {
        if (inner_) return inner_->lastError();
        return why_.isEmpty() ? 0 : spooler_module::kUnavailable;
    }
    // The module is the CUPS spooler, loaded or not.
    SpoolerFamily family() const override { return SpoolerFamily::cups; }

private:
    SpoolerApi* spooler() {
        if (inner_ || !why_.isEmpty()) return inner_.get();
        const auto api = spooler_module::load(path_);
        if (!api) {
            why_ = api.failure().text;
            return nullptr;
        }
        inner_.reset(api.value()->makeSpooler());
        if (!inner_) why_ = QStringLiteral("print spooler module %1: it made no spooler").arg(path_);
        return inner_.get();
    }

    template <typename R, typename... Params, typename... Args>
    R call(R (SpoolerApi::*method)(Params...), R failed, Args&&... args) {
        SpoolerApi* s = spooler();
        if (!s) return failed;
        return (s->*method)(std::forward<Args>(args)...);
    }

    QString path_;
    std::unique_ptr<SpoolerApi> inner_;
    QString why_;
};

} // namespace
} // namespace spooler_module_detail

std::unique_ptr<SpoolerApi> makeModuleSpoolerApi(QString path) {
    return std::make_unique<spooler_module_detail::ModuleSpoolerApi>(std::move(path));
}

std::unique_ptr<SpoolerApi> makeSystemSpoolerApi() { return makeModuleSpoolerApi(spooler_module::defaultPath()); }

} // namespace qm

#endif
