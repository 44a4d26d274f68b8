#include "core/routeros/command_executor_service.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/routeros/api_client.h"
#include "core/routeros/credential_probe.h"
#include "core/routeros/local_command_executor.h"
#include "core/routeros/remote_command_executor.h"
#include "core/utils/text_guards.h"

#include <QDebug>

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
};

} // namespace detail

namespace {

struct GateAwaiterCs {
    detail::QueueGate* gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter = h; }
    void await_resume() const noexcept {}
};

void openGateCs(detail::QueueGate& gate) {
    gate.open = true;
    if (gate.waiter) {
        auto h = gate.waiter;
        gate.waiter = {};
        h.resume();
    }
}

QStringList guardAsciiCs(const QStringList& words) {
    QStringList out = words;
    const QString first = words.isEmpty() ? QStringLiteral("?") : words.first();
    bool rewrote = false;
    for (QString& w : out) {
        if (!containsNonAscii(w)) continue;
        if (w.startsWith(QLatin1String("=source="))) {
            w = QStringLiteral("=source=") + sanitizeScriptSource(w.mid(8));
            rewrote = true;
        } else {
            qDebug().noquote() << QStringLiteral("[Executor] WARNING: non-ASCII (") + describeNonAscii(w) +
                                      QStringLiteral(") in an API word for \"") + first +
                                      QStringLiteral(
                                          "\". If this call hangs and nothing appears on the router, this is why.");
        }
    }
    if (rewrote)
        qDebug().noquote() << QStringLiteral("[Executor] rewrote non-ASCII in a script source for \"") + first +
                                  QLatin1Char('"');
    return out;
}

QCoro::Task<RouterRows> runQueuedCs(std::shared_ptr<detail::ChannelState> s, std::shared_ptr<detail::QueueGate> prev,
                                    std::shared_ptr<detail::QueueGate> mine, QStringList words,
                                    std::chrono::milliseconds deadline, bool write) {
    co_await GateAwaiterCs{prev.get()};
    prev.reset();
    std::exception_ptr error;
    RouterRows rows;
    try {
        rows = co_await s->executor->execute(words, deadline);
    } catch (...) {
        error = std::current_exception();
    }
    if (write) {
        --s->writesInFlight;
        s->lastWriteEnd = s->clock->now();
    }
    openGateCs(*mine);
    if (error) std::rethrow_exception(error);
    co_return rows;
}

QCoro::Task<> runDisposeCs(std::shared_ptr<detail::ChannelState> s, std::shared_ptr<detail::QueueGate> prev,
                           std::shared_ptr<detail::QueueGate> mine) {
    co_await GateAwaiterCs{prev.get()};
    prev.reset();
    std::exception_ptr error;
    try {
        co_await s->executor->dispose();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) qDebug().noquote() << QStringLiteral("[Executor] dispose failed: ") + exceptionText(error);
    openGateCs(*mine);
}

std::shared_ptr<detail::ChannelState> newChannelStateCs(Clock& clock) {
    auto s = std::make_shared<detail::ChannelState>();
    s->clock = &clock;
    s->tail = std::make_shared<detail::QueueGate>();
    s->tail->open = true;
    return s;
}

} // namespace

CommandExecutorService::CommandExecutorService(QString baseAddress, QString mode, QString password, QString host,
                                               QString username, bool retryReads, CommandChannelSettings settings)
    : baseAddress_(std::move(baseAddress)), mode_(std::move(mode)), password_(std::move(password)),
      host_(std::move(host)), username_(std::move(username)), port_(settings.port) {
    Clock& clock = settings.clock ? *settings.clock : Clock::system();
    if (mode_ == QLatin1String("local")) {
        s_ = newChannelStateCs(clock);
        const QString h = host_, u = username_, p = password_;
        const quint16 port = port_;
        Clock* c = &clock;
        auto newClient = [h, u, p, port, c] { return RouterOsApiClient::create(h, u, p, *c, port); };
        LoginClassifier classify = [h, u, p, port, c] { return RouterCredentialProbe::check(h, p, u, *c, port); };
        s_->executor =
            std::make_shared<LocalCommandExecutor>(newClient(), newClient, std::move(classify), retryReads, clock);
    } else if (mode_ == QLatin1String("remote")) {
        s_ = newChannelStateCs(clock);
        s_->executor = makeRemoteCommandExecutor(baseAddress_, host_, username_, password_, clock);
    } else {
        throw AppException(QStringLiteral("Unknown mode: ") + mode_);
    }
}

CommandExecutorService::CommandExecutorService(std::unique_ptr<CommandExecutor> executor, Clock& clock)
    : s_(newChannelStateCs(clock)) {
    s_->executor = std::move(executor);
}

CommandExecutorService::~CommandExecutorService() = default;

CommandExecutor* CommandExecutorService::executor() const { return s_->executor.get(); }

QCoro::Task<RouterRows> CommandExecutorService::execute(QStringList words, std::chrono::milliseconds deadline) {
    const bool write = isWriteCommand(words);
    if (write) ++s_->writesInFlight;
    QStringList guarded = guardAsciiCs(words);
    auto prev = s_->tail;
    auto mine = std::make_shared<detail::QueueGate>();
    s_->tail = mine;
    return runQueuedCs(s_, std::move(prev), std::move(mine), std::move(guarded), deadline, write);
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
    const QString& first = words.first();
    const qsizetype slash = first.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? first : first.mid(slash + 1);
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

void CommandExecutorService::dispose() {
    auto prev = s_->tail;
    auto mine = std::make_shared<detail::QueueGate>();
    s_->tail = mine;
    detach(runDisposeCs(s_, std::move(prev), std::move(mine)), QStringLiteral("EXECUTOR DISPOSE"));
}

} // namespace qm
