#include "core/routeros/command_executor_service.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/routeros/api_client.h"
#include "core/routeros/credential_probe.h"
#include "core/routeros/failure_redaction.h"
#include "core/routeros/local_command_executor.h"
#include "core/routeros/remote_command_executor.h"
#include "core/utils/text_guards.h"
#include "core/routeros/routeros_log.h"

#include <coroutine>

namespace qm {

namespace detail {

// One link of the serial queue: opens when its command has finished.
struct QueueGate {
    bool open = false;
    std::coroutine_handle<> waiter;
};

struct ChannelState {
    std::shared_ptr<CommandExecutor> executor;
    std::shared_ptr<QueueGate> tail;
    int writesInFlight = 0;
    std::optional<QDateTime> lastWriteEnd;
    Clock* clock = nullptr;
    // Until the router answers (and again after a transport fault).
    bool unanswered = true;
    std::function<void()> onConnected;
    // Set once the channel's router is no longer the selected one.
    std::optional<QString> retired;
    // Told once, at the first sentence refused after the retirement: work still running there stopped.
    std::function<void(const QString&, CommandExecutorService::StopTold)> onStopped;
    bool stopTold = false;
};

} // namespace detail

namespace channel_detail {
namespace {

struct GateAwaiter {
    detail::QueueGate* gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter = h; }
    void await_resume() const noexcept {}
};

void openGate(detail::QueueGate& gate) {
    gate.open = true;
    if (gate.waiter) {
        auto h = gate.waiter;
        gate.waiter = {};
        h.resume();
    }
}

// A failure that says nothing of the router's answer: the connection went or never came.
bool isTransportFault(const std::exception_ptr& error) {
    switch (failureKindOf(error)) {
    case FailureKind::timeout:
    case FailureKind::connectionRefused:
    case FailureKind::connectionClosed:
    case FailureKind::connectionFailed:
    case FailureKind::unreachable:
    case FailureKind::loginDropped: return true;
    default: return false;
    }
}

// Notes one sentence's outcome; the router answering (rows or a trap) after none or a transport fault is told.
void noteAnswer(detail::ChannelState& s, const std::exception_ptr& error) {
    if (error && failureKindOf(error) != FailureKind::routerTrap) {
        if (isTransportFault(error)) s.unanswered = true;
        return;
    }
    if (!s.unanswered) return;
    s.unanswered = false;
    if (s.onConnected) s.onConnected();
}

// A password or key the router cannot store unchanged is refused, never rewritten.
std::optional<QString> refusal(const QStringList& words) {
    for (const QString& w : words) {
        if (!containsNonAscii(w)) continue;
        const bool secret =
            w.startsWith(QLatin1String("=source=")) ? scriptSecretHoldsNonAscii(w.mid(8)) : isSecretWord(w);
        if (secret)
            return QStringLiteral("Nothing was sent for \"%1\": a password or key holds letters the router cannot "
                                  "store (use English letters, digits and symbols only)")
                .arg(words.first());
    }
    return std::nullopt;
}

QCoro::Task<RouterRows> refused(QString text, FailureKind kind = FailureKind::invalidInput) {
    throw AppException(std::move(text), kind);
    co_return RouterRows{};
}

QCoro::Task<std::vector<CommandOutcome>> refusedBatch(QString text) {
    throw AppException(std::move(text), FailureKind::routerSwitched);
    co_return std::vector<CommandOutcome>{};
}

QStringList guardAscii(const QStringList& words) {
    // The caller's list is shared, not copied, unless a word is rewritten.
    QStringList out = words;
    const QString first = words.isEmpty() ? QStringLiteral("?") : words.first();
    bool rewrote = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words.at(i);
        if (!containsNonAscii(w)) continue;
        if (w.startsWith(QLatin1String("=source="))) {
            out[i] = QStringLiteral("=source=") + sanitizeScriptSource(w.mid(8));
            rewrote = true;
        } else {
            qCDebug(lcRouterOs).noquote()
                << QStringLiteral("[Executor] WARNING: non-ASCII (") + describeNonAscii(w) +
                       QStringLiteral(") in an API word for \"") + first +
                       QStringLiteral("\". If this call hangs and nothing appears on the router, this is why.");
        }
    }
    if (rewrote)
        qCDebug(lcRouterOs).noquote() << QStringLiteral("[Executor] rewrote non-ASCII in a script source for \"") +
                                             first + QLatin1Char('"');
    return out;
}

QCoro::Task<RouterRows> runQueued(std::shared_ptr<detail::ChannelState> s, std::shared_ptr<detail::QueueGate> prev,
                                  std::shared_ptr<detail::QueueGate> mine, QStringList words,
                                  std::chrono::milliseconds deadline, bool write, QString loginPassword) {
    co_await GateAwaiter{prev.get()};
    prev.reset();
    std::exception_ptr error;
    RouterRows rows;
    try {
        rows = co_await s->executor->execute(words, deadline);
    } catch (...) {
        // No secret of the command reaches its caller's error text.
        error = redactFailure(std::current_exception(), commandSecrets(words, loginPassword));
    }
    if (write) {
        --s->writesInFlight;
        s->lastWriteEnd = s->clock->now();
    }
    openGate(*mine);
    noteAnswer(*s, error);
    if (error) std::rethrow_exception(error);
    co_return rows;
}

// `sent` holds the index in `out` of each sentence handed to the executor.
QCoro::Task<std::vector<CommandOutcome>>
runBatchQueued(std::shared_ptr<detail::ChannelState> s, std::shared_ptr<detail::QueueGate> prev,
               std::shared_ptr<detail::QueueGate> mine, std::vector<QStringList> sentences,
               std::vector<std::size_t> sent, std::vector<CommandOutcome> out, std::chrono::milliseconds deadline,
               int writes, QString loginPassword) {
    co_await GateAwaiter{prev.get()};
    prev.reset();
    std::vector<CommandOutcome> got;
    std::exception_ptr error;
    try {
        got = co_await s->executor->executeBatch(sentences, deadline);
    } catch (...) {
        error = std::current_exception();
    }
    for (std::size_t k = 0; k < sent.size(); ++k) {
        CommandOutcome& o = out[sent[k]];
        if (k < got.size()) o = std::move(got[k]);
        if (!error && k >= got.size())
            error = std::make_exception_ptr(AppException(QStringLiteral("the transport gave no answer")));
        if (error && k >= got.size()) o.error = error;
        // No secret of the command reaches its caller's error text.
        if (o.error) o.error = redactFailure(o.error, commandSecrets(sentences[k], loginPassword));
    }
    if (writes > 0) {
        s->writesInFlight -= writes;
        s->lastWriteEnd = s->clock->now();
    }
    openGate(*mine);
    for (const CommandOutcome& o : out) noteAnswer(*s, o.error);
    co_return out;
}

QCoro::Task<> runDispose(std::shared_ptr<detail::ChannelState> s, std::shared_ptr<detail::QueueGate> prev,
                         std::shared_ptr<detail::QueueGate> mine) {
    co_await GateAwaiter{prev.get()};
    prev.reset();
    std::exception_ptr error;
    try {
        co_await s->executor->dispose();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) qCDebug(lcRouterOs).noquote() << QStringLiteral("[Executor] dispose failed: ") + exceptionText(error);
    openGate(*mine);
}

std::shared_ptr<detail::ChannelState> newChannelState(Clock& clock) {
    auto s = std::make_shared<detail::ChannelState>();
    s->clock = &clock;
    s->tail = std::make_shared<detail::QueueGate>();
    s->tail->open = true;
    return s;
}

} // namespace
} // namespace channel_detail

CommandExecutorService::CommandExecutorService(ChannelMode mode, RouterCredentials router, QString baseAddress,
                                               bool retryReads, CommandChannelSettings settings)
    : baseAddress_(std::move(baseAddress)), mode_(mode), router_(std::move(router)) {
    setUp(retryReads, settings.clock ? *settings.clock : Clock::system());
}

CommandExecutorService::CommandExecutorService(QString baseAddress, QString mode, QString password, QString host,
                                               QString username, bool retryReads, CommandChannelSettings settings)
    : baseAddress_(std::move(baseAddress)), router_{std::move(host), settings.port, std::move(username),
                                                    std::move(password)} {
    const auto known = channelModeFrom(mode);
    if (!known) throw AppException(QStringLiteral("Unknown mode: ") + mode, FailureKind::invalidInput);
    mode_ = *known;
    setUp(retryReads, settings.clock ? *settings.clock : Clock::system());
}

void CommandExecutorService::setUp(bool retryReads, Clock& clock) {
    s_ = channel_detail::newChannelState(clock);
    if (mode_ == ChannelMode::remote) {
        s_->executor = makeRemoteCommandExecutor(baseAddress_, router_, clock);
        return;
    }
    const RouterCredentials router = router_;
    Clock* c = &clock;
    auto newClient = [router, c] { return RouterOsApiClient::create(router, *c); };
    LoginClassifier classify = [router, c] { return RouterCredentialProbe::check(router, *c); };
    s_->executor =
        std::make_shared<LocalCommandExecutor>(newClient(), newClient, std::move(classify), retryReads, clock);
}

CommandExecutorService::CommandExecutorService(std::unique_ptr<CommandExecutor> executor, Clock& clock)
    : s_(channel_detail::newChannelState(clock)) {
    s_->executor = std::move(executor);
}

CommandExecutorService::~CommandExecutorService() = default;

CommandExecutor* CommandExecutorService::executor() const { return s_->executor.get(); }

void CommandExecutorService::setOnConnected(std::function<void()> callback) { s_->onConnected = std::move(callback); }

QCoro::Task<RouterRows> CommandExecutorService::execute(QStringList words, std::chrono::milliseconds deadline) {
    if (isRetired()) {
        noteStopped();
        return channel_detail::refused(*s_->retired, FailureKind::routerSwitched);
    }
    if (auto why = channel_detail::refusal(words)) return channel_detail::refused(std::move(*why));
    const bool write = isWriteCommand(words);
    if (write) ++s_->writesInFlight;
    QStringList guarded = channel_detail::guardAscii(words);
    auto prev = s_->tail;
    auto mine = std::make_shared<detail::QueueGate>();
    s_->tail = mine;
    return channel_detail::runQueued(s_, std::move(prev), std::move(mine), std::move(guarded), deadline, write,
                                     router_.password);
}

QCoro::Task<std::vector<CommandOutcome>> CommandExecutorService::executeBatch(std::vector<QStringList> sentences,
                                                                              std::chrono::milliseconds deadline) {
    if (isRetired()) {
        noteStopped();
        return channel_detail::refusedBatch(*s_->retired);
    }
    std::vector<CommandOutcome> out(sentences.size());
    std::vector<QStringList> guarded;
    std::vector<std::size_t> sent;
    guarded.reserve(sentences.size());
    sent.reserve(sentences.size());
    int writes = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        if (auto why = channel_detail::refusal(sentences[i])) {
            out[i].error = std::make_exception_ptr(AppException(std::move(*why), FailureKind::invalidInput));
            continue;
        }
        if (isWriteCommand(sentences[i])) ++writes;
        guarded.push_back(channel_detail::guardAscii(sentences[i]));
        sent.push_back(i);
    }
    s_->writesInFlight += writes;
    auto prev = s_->tail;
    auto mine = std::make_shared<detail::QueueGate>();
    s_->tail = mine;
    return channel_detail::runBatchQueued(s_, std::move(prev), std::move(mine), std::move(guarded), std::move(sent),
                                          std::move(out), deadline, writes, router_.password);
}

QCoro::Task<RouterRows> CommandExecutorService::executeCommand(QString command, QStringList arguments) {
    arguments.prepend(command);
    return execute(std::move(arguments), kDefaultDeadline);
}

std::optional<qint64> CommandExecutorService::countFrom(const RouterRows& rows) {
    for (const RouterRow& row : rows) {
        if (!row.contains(QStringLiteral("ret"))) continue;
        bool ok = false;
        const qint64 n = rowText(row, QStringLiteral("ret")).trimmed().toLongLong(&ok, 10);
        if (ok) return n;
    }
    return std::nullopt;
}

bool CommandExecutorService::isWriteCommand(const QStringList& words) {
    if (words.isEmpty()) return false;
    const QStringView first = words.first();
    const qsizetype slash = first.lastIndexOf(QLatin1Char('/'));
    const QStringView last = slash < 0 ? first : first.sliced(slash + 1);
    if (last == QLatin1String("print") || last == QLatin1String("getall") || last == QLatin1String("listen"))
        return false;
    return !last.startsWith(QLatin1String("monitor"));
}

bool CommandExecutorService::writeBusy() const {
    if (s_->writesInFlight > 0) return true;
    if (!s_->lastWriteEnd) return false;
    return s_->lastWriteEnd->msecsTo(s_->clock->now()) < kWriteBusyWindow.count();
}

void CommandExecutorService::setRetryReads(bool on) {
    if (auto* local = dynamic_cast<LocalCommandExecutor*>(s_->executor.get())) local->setRetryReads(on);
}

void CommandExecutorService::retire(QString text) {
    if (!s_->retired) s_->retired = std::move(text);
}

bool CommandExecutorService::isRetired() const { return !finishing_ && s_->retired.has_value(); }

bool CommandExecutorService::routerLeft() const { return s_->retired.has_value(); }

CommandExecutorService::CommandExecutorService(LaneOf, const CommandExecutorService& of)
    : finishing_(true), baseAddress_(of.baseAddress_), mode_(of.mode_), router_(of.router_), s_(of.s_) {}

std::shared_ptr<CommandExecutorService> CommandExecutorService::finishingLane() const {
    return std::make_shared<CommandExecutorService>(LaneOf{}, *this);
}

void CommandExecutorService::setOnStopped(std::function<void(const QString& text, StopTold how)> callback) {
    s_->onStopped = std::move(callback);
}

void CommandExecutorService::noteStopped() const {
    if (!s_->retired || s_->stopTold || !s_->onStopped) return;
    s_->stopTold = true;
    // A copy: the callback may replace itself.
    auto told = s_->onStopped;
    told(*s_->retired, StopTold::stopped);
}

void CommandExecutorService::noteTakenBack(const QString& text) const {
    if (!s_->retired || s_->stopTold || !s_->onStopped) return;
    s_->stopTold = true;
    auto told = s_->onStopped;
    told(text, StopTold::takenBack);
}

void CommandExecutorService::noteStoppedSaying(const QString& text) const {
    if (!s_->retired || !s_->onStopped) return;
    s_->stopTold = true;
    auto told = s_->onStopped;
    told(text, StopTold::said);
}

void CommandExecutorService::dispose() {
    auto prev = s_->tail;
    auto mine = std::make_shared<detail::QueueGate>();
    s_->tail = mine;
    detach(channel_detail::runDispose(s_, std::move(prev), std::move(mine)), QStringLiteral("EXECUTOR DISPOSE"));
}

} // namespace qm
