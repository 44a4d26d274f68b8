#pragma once

#include "core/routeros/command_executor.h"
#include "core/routeros/router_credentials.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;

namespace detail {
struct ChannelState;
}

// Seams of a channel; the defaults are those of the running program.
struct CommandChannelSettings {
    // API port of mode "local" (the text constructor only; the credentials carry their own).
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

    // Local: the RouterOS API at the credentials' host and port. Remote: the
    // relay bridge at `baseAddress`, for the router at the host (its tunnel address).
    CommandExecutorService(ChannelMode mode, RouterCredentials router, QString baseAddress = {}, bool retryReads = true,
                           CommandChannelSettings settings = {});
    // The same from the mode's text ("local" or "remote"); throws
    // AppException("Unknown mode: <mode>") for any other.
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
    // Independent sentences as one turn of the queue: guarded and counted like
    // execute's, sent in their order with several in flight where the
    // transport can; one outcome each, in the same order. A failure (a trap
    // included) fails only its own sentence, so use it only for sentences that
    // do not depend on one another. The deadline bounds each wait for an answer.
    QCoro::Task<std::vector<CommandOutcome>> executeBatch(std::vector<QStringList> sentences,
                                                          std::chrono::milliseconds deadline = kDefaultDeadline);

    // The count of a "=count-only=" reply: the first row whose "ret" parses.
    static std::optional<qint64> countFrom(const RouterRows& rows);
    // Every command changes the router except print, getall, listen and monitor*.
    static bool isWriteCommand(const QStringList& words);

    // True while a write is in flight and for 5 s after the last one ended.
    bool writeBusy() const;
    // The read-retry switch of a local transport (no effect on a remote one).
    void setRetryReads(bool on);
    // Called when the router answers (rows or a trap) the channel's first sentence, and the first after a
    // transport fault (a time-out, a refused or lost connection): the router is connected again.
    void setOnConnected(std::function<void()> callback);
    // Disposes of the transport behind the commands already queued; returns at once.
    void dispose();
    // Refuses every sentence called from now on with `text` (FailureKind::routerSwitched);
    // the ones already queued still go. The first text given stays.
    void retire(QString text);
    // False on a finishing lane, which still sends after retire().
    bool isRetired() const;
    // True once retire() was called on this channel or on the one its lane is of.
    bool routerLeft() const;
    // A channel over the same transport and queue that still sends after
    // retire(): for what a use case started on this router must finish or take
    // back there once another router is selected. Nothing else uses it.
    std::shared_ptr<CommandExecutorService> finishingLane() const;
    // How an action on the router left behind ended: stopped with nothing more sent, or
    // stopped with what it had begun there taken back through its finishing lane.
    enum class StopTold { stopped, takenBack, said };
    // Called the first time a retired channel refuses a sentence, or an action tells
    // through `noteStopped` or `noteTakenBack` how it ended there: with the retire text or
    // the action's own words.
    void setOnStopped(std::function<void(const QString& text, StopTold how)> callback);
    // A refusal of the retired channel that stopped an action; no effect on a channel in use.
    void noteStopped() const;
    // An action stopped by the switch took back on its finishing lane what it had begun;
    // `text` says so in its own words. Told once, like noteStopped.
    void noteTakenBack(const QString& text) const;
    // An action the switch stopped says, in its own words in the shop's language, what it
    // left on the router behind: told after the plain stop (or in its place), as often as
    // actions say so.
    void noteStoppedSaying(const QString& text) const;

    ChannelMode mode() const { return mode_; }
    const QString& host() const { return router_.host; }
    const QString& username() const { return router_.username; }
    const QString& baseAddress() const { return baseAddress_; }
    quint16 port() const { return router_.port; }
    // Whether the channel logs in with `password`.
    bool logsInWith(const QString& password) const { return router_.password == password; }
    CommandExecutor* executor() const;

private:
    struct LaneOf {};
    void setUp(bool retryReads, Clock& clock);

public:
    // finishingLane()'s; not for other callers.
    CommandExecutorService(LaneOf, const CommandExecutorService& of);

private:
    bool finishing_ = false;

    QString baseAddress_;
    ChannelMode mode_ = ChannelMode::local;
    RouterCredentials router_;
    std::shared_ptr<detail::ChannelState> s_;
};

} // namespace qm
