#pragma once

#include "core/routeros/command_executor.h"

#include <QDateTime>

#include <chrono>
#include <memory>
#include <optional>

namespace qm {

class Clock;

namespace detail {
struct ChannelState;
}

// Seams of a channel; the defaults are those of the running program.
struct CommandChannelSettings {
    // API port of mode "local".
    quint16 port = 8728;
    // Clock of every timer and of the write window; Clock::system() when null.
    Clock* clock = nullptr;
};

// The one door to a router: runs API sentences one at a time in call order on
// the transport of its mode, guards words against non-ASCII text, and tracks
// writes for writeBusy().
class CommandExecutorService {
public:
    static constexpr std::chrono::milliseconds kDefaultDeadline{90'000};
    static constexpr std::chrono::milliseconds kWriteBusyWindow{5'000};

    // Mode "local" (RouterOS API on TCP 8728) or "remote" (relay bridge at
    // baseAddress); throws AppException("Unknown mode: <mode>") otherwise.
    CommandExecutorService(QString baseAddress, QString mode, QString password, QString host, QString username,
                           bool retryReads = true, CommandChannelSettings settings = {});
    // A channel over a transport made elsewhere.
    CommandExecutorService(std::unique_ptr<CommandExecutor> executor, Clock& clock);
    ~CommandExecutorService();

    CommandExecutorService(const CommandExecutorService&) = delete;
    CommandExecutorService& operator=(const CommandExecutorService&) = delete;

    // Queues the sentence behind every command called before it. Guarding and
    // write counting happen now, at call time.
    QCoro::Task<RouterRows> execute(QStringList words, std::chrono::milliseconds deadline = kDefaultDeadline);
    QCoro::Task<RouterRows> executeCommand(QString command, QStringList arguments);

    // The count of a "=count-only=" reply: the first row whose "ret" parses.
    static std::optional<qint64> countFrom(const RouterRows& rows);
    // Every command changes the router except print, getall, listen and monitor*.
    static bool isWriteCommand(const QStringList& words);

    // True while a write is in flight and for 5 s after the last one ended.
    bool writeBusy() const;
    // The read-retry switch of a local transport (no effect on a remote one).
    void setRetryReads(bool on);
    // Disposes of the transport behind the commands already queued; returns at once.
    void dispose();

    const QString& mode() const { return mode_; }
    const QString& host() const { return host_; }
    const QString& username() const { return username_; }
    const QString& baseAddress() const { return baseAddress_; }
    quint16 port() const { return port_; }
    CommandExecutor* executor() const;

private:
    QString baseAddress_;
    QString mode_;
    QString password_;
    QString host_;
    QString username_;
    quint16 port_ = 8728;
    std::shared_ptr<detail::ChannelState> s_;
};

} // namespace qm
