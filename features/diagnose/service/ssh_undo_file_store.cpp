#include "features/diagnose/service/ssh_undo_file_store.h"

#include "core/utils/async.h"
#include "features/hotspot_theme/service/theme_session.h"

namespace qm {

std::chrono::milliseconds SshUndoFileStore::boundFor(qint64 bytes) {
    return kBound + std::chrono::seconds(std::max<qint64>(bytes, 0) / kBytesPerExtraSecond);
}

const QString& SshUndoFileStore::stoppedText() {
    static const QString kText = QStringLiteral("the router stopped answering over SFTP");
    return kText;
}

SshUndoFileStore::SshUndoFileStore(std::unique_ptr<ThemeUploadTransport> transport, QString folder, Clock& clock)
    : transport_(std::move(transport)), folder_(std::move(folder)), clock_(clock) {}

SshUndoFileStore::~SshUndoFileStore() {
    if (transport_ && !closed_) transport_->close();
}

QCoro::Task<std::unique_ptr<SshUndoFileStore>> SshUndoFileStore::connect(RouterModel router, RouterHostKeyPin pin,
                                                                         ThemeTransportSeams seams, Clock& clock) {
    if (!seams.clock) seams.clock = &clock;
    const ThemeTransportRequest request = themeTransportRequestOf(
        router, [](ThemeUploadStep) {}, std::move(pin));
    std::unique_ptr<ThemeUploadTransport> transport = co_await SshThemeTransport::connect(request, seams);
    std::unique_ptr<SshUndoFileStore> store = co_await over(std::move(transport), clock);
    co_return store;
}

QCoro::Task<std::unique_ptr<SshUndoFileStore>> SshUndoFileStore::over(std::unique_ptr<ThemeUploadTransport> transport,
                                                                      Clock& clock) {
    QStringList root;
    std::exception_ptr failed;
    try {
        root = co_await transport->listRoot();
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        transport->close();
        std::rethrow_exception(failed);
    }
    const QString folder = root.contains(QStringLiteral("flash")) ? QStringLiteral("flash/quillmeade-undo")
                                                                  : QStringLiteral("quillmeade-undo");
    co_return std::unique_ptr<SshUndoFileStore>(new SshUndoFileStore(std::move(transport), folder, clock));
}

ThemeUploadTransport& SshUndoFileStore::open() {
    if (closed_ || !transport_)
        throw AppException(QStringLiteral("the SFTP session is closed"), FailureKind::unavailable);
    return *transport_;
}

template <typename T>
QCoro::Task<T> SshUndoFileStore::bounded(QCoro::Task<T> action, qint64 bytes) {
    const std::chrono::milliseconds bound = boundFor(bytes);
    bool timedOut = false;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await withDeadline(clock_, bound, std::move(action));
        } else {
            T value = co_await withDeadline(clock_, bound, std::move(action));
            co_return value;
        }
    } catch (const TimeoutException&) {
        timedOut = true;
    }
    if (timedOut) {
        // The session goes with the abandoned step, so a hung write cannot go on.
        closeNow();
        throw TimeoutException(timeoutText(bound, stoppedText()));
    }
    if constexpr (!std::is_void_v<T>) throw AppException(QStringLiteral("unreachable"));
}

QCoro::Task<QStringList> SshUndoFileStore::listRecords() {
    ThemeUploadTransport& t = open();
    QStringList names;
    try {
        names = co_await bounded(t.listDir(folder_));
    } catch (const TimeoutException&) {
        throw;
    } catch (...) {
        names.clear(); // no folder yet
    }
    co_return names;
}

QCoro::Task<QByteArray> SshUndoFileStore::readRecord(QString name) {
    const std::optional<qint64> size = co_await sizeOfPath(pathOf(name));
    ThemeUploadTransport& t = open();
    QByteArray bytes = co_await bounded(t.readFile(pathOf(name)), size.value_or(0));
    co_return bytes;
}

QCoro::Task<> SshUndoFileStore::writeRecord(QString name, QByteArray bytes) {
    {
        ThemeUploadTransport& t = open();
        try {
            co_await bounded(t.mkdir(folder_));
        } catch (const TimeoutException&) {
            throw;
        } catch (...) {
            // the folder is there already
        }
    }
    ThemeUploadTransport& t = open();
    const qint64 size = bytes.size();
    co_await bounded(t.writeFile(pathOf(name), std::move(bytes)), size);
}

QCoro::Task<> SshUndoFileStore::removeRecord(QString name) {
    ThemeUploadTransport& t = open();
    co_await bounded(t.removeOrThrow(pathOf(name)));
}

QCoro::Task<std::optional<QByteArray>> SshUndoFileStore::readPath(QString path) {
    const std::optional<qint64> size = co_await sizeOfPath(path);
    if (!size) co_return std::nullopt;
    ThemeUploadTransport& t = open();
    QByteArray bytes = co_await bounded(t.readFile(path), *size);
    if (bytes.size() != *size)
        throw AppException(path + QStringLiteral(": read ") + QString::number(bytes.size()) +
                           QStringLiteral(" bytes of ") + QString::number(*size));
    co_return bytes;
}

QCoro::Task<> SshUndoFileStore::writePath(QString path, QByteArray bytes) {
    ThemeUploadTransport& t = open();
    const qint64 size = bytes.size();
    co_await bounded(t.writeFile(std::move(path), std::move(bytes)), size);
}

QCoro::Task<> SshUndoFileStore::removePath(QString path) {
    ThemeUploadTransport& t = open();
    co_await bounded(t.removeOrThrow(std::move(path)));
}

QCoro::Task<std::optional<qint64>> SshUndoFileStore::sizeOfPath(QString path) {
    ThemeUploadTransport& t = open();
    const std::optional<qint64> size = co_await bounded(t.statOrNull(std::move(path)));
    co_return size;
}

void SshUndoFileStore::closeNow() {
    if (transport_ && !closed_) transport_->close();
    closed_ = true;
}

QCoro::Task<> SshUndoFileStore::close() {
    closeNow();
    co_return;
}

} // namespace qm
