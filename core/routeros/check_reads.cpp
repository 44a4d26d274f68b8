#include "core/routeros/check_reads.h"

#include "core/utils/async.h"
#include "core/routeros/command_executor_service.h"

#include <QRegularExpression>

#include <coroutine>
#include <vector>

namespace qm {

namespace detail {

struct SharedReadState {
    bool done = false;
    RouterRows rows;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

} // namespace detail

namespace check_reads_detail {
namespace {

// Holds a raw pointer only; the state is kept alive by the awaiting frame.
struct SharedReadAwaiter {
    detail::SharedReadState* st;
    bool await_ready() const noexcept { return st->done; }
    void await_suspend(std::coroutine_handle<> h) { st->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

QCoro::Task<RouterRows> awaitSharedRead(std::shared_ptr<detail::SharedReadState> st) {
    co_await SharedReadAwaiter{st.get()};
    if (st->error) std::rethrow_exception(st->error);
    // A copy: co_return of an lvalue may move from it, and other callers share it.
    RouterRows rows = st->rows;
    co_return rows;
}

QCoro::Task<> fillSharedRead(CheckReads* reads, std::shared_ptr<detail::SharedReadState> st, QStringList words) {
    try {
        st->rows = co_await reads->run(std::move(words));
    } catch (...) {
        st->error = std::current_exception();
    }
    st->done = true;
    auto waiters = std::move(st->waiters);
    st->waiters.clear();
    for (auto h : waiters) h.resume();
}

} // namespace
} // namespace check_reads_detail

RouterCommandFn routerCommandsOf(CommandExecutorService& channel) {
    CommandExecutorService* ch = &channel;
    return
        [ch](QStringList words, std::chrono::milliseconds deadline) { return ch->execute(std::move(words), deadline); };
}

CheckReads::CheckReads(RouterCommandFn channel, std::chrono::milliseconds readDeadline)
    : channel_(std::move(channel)), readDeadline_(readDeadline) {}

CheckReads::~CheckReads() = default;

void CheckReads::notifyRead() {
    if (onRead) onRead();
}

QCoro::Task<RouterRows> CheckReads::run(QStringList words) {
    if (abandoned_) throw CheckAbandoned();
    ++issued;
    std::exception_ptr error;
    RouterRows rows;
    try {
        rows = co_await channel_(words, readDeadline_);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        ++answered;
        ++finished;
        notifyRead();
        co_return rows;
    }
    bool confirmed = false;
    if (isEmptyReply(error)) confirmed = co_await confirmedEmpty(words);
    if (confirmed) {
        ++answered;
        ++finished;
        notifyRead();
        co_return RouterRows{};
    }
    ++finished;
    notifyRead();
    std::rethrow_exception(error);
}

QCoro::Task<bool> CheckReads::confirmedEmpty(QStringList words) {
    ++issued;
    bool empty = false;
    try {
        const RouterRows rows = co_await channel_(countForm(words), readDeadline_);
        empty = CommandExecutorService::countFrom(rows) == std::optional<qint64>(0);
    } catch (...) {
        empty = false;
    }
    ++finished;
    co_return empty;
}

QCoro::Task<RouterRows> CheckReads::shared(QStringList words) {
    const QString key = words.join(QChar(0));
    auto it = memo_.constFind(key);
    std::shared_ptr<detail::SharedReadState> st;
    if (it != memo_.constEnd()) {
        st = *it;
    } else {
        st = std::make_shared<detail::SharedReadState>();
        memo_.insert(key, st);
        detach(check_reads_detail::fillSharedRead(this, st, std::move(words)), QStringLiteral("CHECK READS"));
    }
    return check_reads_detail::awaitSharedRead(st);
}

bool CheckReads::isEmptyReply(const QString& text) {
    static const QRegularExpression emptyRe(QStringLiteral("UNKNOWNREPLY|!empty"),
                                            QRegularExpression::CaseInsensitiveOption);
    return text.contains(QLatin1String("Remote command failed")) &&
           !text.contains(QLatin1String("Remote command failed after")) && emptyRe.match(text).hasMatch();
}

bool CheckReads::isEmptyReply(const std::exception_ptr& error) {
    static const QRegularExpression emptyRe(QStringLiteral("UNKNOWNREPLY|!empty"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The channel's own failures say what they are: only the bridge's refusal
    // (its text is the relay's) can be the empty table.
    const FailureKind kind = failureKindOf(error);
    if (kind == FailureKind::routerTrap) return emptyRe.match(exceptionText(error)).hasMatch();
    if (kind != FailureKind::general) return false;
    return isEmptyReply(exceptionText(error));
}

QStringList CheckReads::countForm(const QStringList& words) {
    QStringList out;
    for (const QString& w : words) {
        if (!w.startsWith(QLatin1String("=.proplist="))) out.append(w);
    }
    out.append(QStringLiteral("=count-only="));
    return out;
}

} // namespace qm
