#pragma once

#include "core/services/enforcement/undo_file_store.h"
#include "core/services/router/router_model.h"
#include "core/services/ssh/ssh_theme_transport.h"
#include "core/utils/clock.h"

#include <chrono>
#include <memory>

namespace qm {

// The undo records as files on the router, over one SSH and SFTP session of
// the theme transport. Every operation is bounded; a time-out closes the session.
class SshUndoFileStore final : public UndoFileStore {
public:
    static constexpr std::chrono::seconds kBound{20};
    static constexpr qint64 kBytesPerExtraSecond = 5'120;
    // 20 s, and one more second for every whole 5,120 bytes moved.
    static std::chrono::milliseconds boundFor(qint64 bytes);
    static const QString& stoppedText();
    // Closes the session at once; the store cannot be used again.
    void closeNow();

    // Connects to the router, directly or through the relay, against its host-key
    // pin (recordedHostKeyPin), and picks the folder.
    static QCoro::Task<std::unique_ptr<SshUndoFileStore>> connect(RouterModel router, RouterHostKeyPin pin,
                                                                  ThemeTransportSeams seams, Clock& clock);
    // Over a session already open; the store owns it (closed on a failure too).
    static QCoro::Task<std::unique_ptr<SshUndoFileStore>> over(std::unique_ptr<ThemeUploadTransport> transport,
                                                               Clock& clock);
    ~SshUndoFileStore() override;

    // "flash/quillmeade-undo", or "quillmeade-undo" on a router without "flash".
    const QString& folder() const { return folder_; }

    QCoro::Task<QStringList> listRecords() override;
    QCoro::Task<QByteArray> readRecord(QString name) override;
    QCoro::Task<> writeRecord(QString name, QByteArray bytes) override;
    QCoro::Task<> removeRecord(QString name) override;
    QCoro::Task<std::optional<QByteArray>> readPath(QString path) override;
    QCoro::Task<> writePath(QString path, QByteArray bytes) override;
    QCoro::Task<> removePath(QString path) override;
    QCoro::Task<std::optional<qint64>> sizeOfPath(QString path) override;
    QCoro::Task<> close() override;

private:
    SshUndoFileStore(std::unique_ptr<ThemeUploadTransport> transport, QString folder, Clock& clock);
    // The transport, or a failure once the session is closed.
    ThemeUploadTransport& open();
    template <typename T>
    QCoro::Task<T> bounded(QCoro::Task<T> action, qint64 bytes = 0);
    QString pathOf(const QString& name) const { return folder_ + QLatin1Char('/') + name; }

    std::unique_ptr<ThemeUploadTransport> transport_;
    QString folder_;
    Clock& clock_;
    bool closed_ = false;
};

} // namespace qm
