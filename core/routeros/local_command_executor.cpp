/*
 * Sends commands over one router session, opened when first needed, and turns what goes wrong into
 * a small set of failures. A single command goes from execute through talkBounded and talk to
 * talkStep; a batch goes through batchStep and talkBatch to the same talkStep, which has ready
 * check the session or sign in first. They share one state object by shared pointer, so a step
 * given up on can still finish after its caller has moved on. The generation number tells such a
 * late step that the session is no longer its own.
 */
#include "core/routeros/local_command_executor.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/exception_of.h"
#include "core/routeros/api_client.h"
#include "core/routeros/routeros_log.h"

#include <algorithm>
#include <coroutine>
#include <optional>

namespace qm {

namespace detail {

struct LocalExecState {
    std::shared_ptr<RouterOsApiClient> client;
    ApiClientFactory factory;
    LoginClassifier classifier;
    bool retryReads = true;
    bool loggedIn = false;
    bool inFlight = false;
    // Each step takes the next number, and abandon and the destructor raise it too. A step whose
    // number is no longer current must leave inFlight, lastAnswer and the idle timer alone.
    quint64 generation = 0;
    // Set by a login and by each step that succeeds, cleared with the session; the quiet time
    // before a write is measured from it.
    std::optional<std::chrono::milliseconds> lastAnswer;
    std::unique_ptr<Timer> idle;
    // The deadline of the command in flight; one timer for the executor's life.
    std::unique_ptr<Timer> deadline;
    // Number of the latest command to start the shared deadline timer. A command that ends after a
    // newer one has started must not cancel the timer, which then belongs to the newer one.
    quint64 deadlineOwner = 0;
    Clock* clock = nullptr;
};

} // namespace detail

namespace local_executor_detail {
namespace {

using State = std::shared_ptr<detail::LocalExecState>;

const QString kFailedPrefix = QStringLiteral("Local command execution failed: ");

// The client's login answered false.
class LoginRefused : public AppException {
public:
    LoginRefused() : AppException(QStringLiteral("the router did not accept the credentials")) {}
};

void forgetSession(detail::LocalExecState& s) {
    s.loggedIn = false;
    s.lastAnswer.reset();
}

// Swaps the client for a new one from the factory that has not logged in yet. The next step finds
// loggedIn false and signs in again.
void recycle(const State& s) {
    if (s->idle) s->idle->cancel();
    if (s->client) s->client->close();
    forgetSession(*s);
    s->client = s->factory();
}

// Disowns the step in flight. It may still be running, but with an outdated generation talkStep
// skips its closing bookkeeping, so inFlight has to be cleared here.
void abandon(const State& s) {
    ++s->generation;
    s->inFlight = false;
}

// The client is closed but kept, so the next command logs in on the same object without asking the
// factory. With a step in flight nothing is closed; talkStep arms the timer again when that step
// ends with a session.
void closeIdle(const State& s) {
    if (s->inFlight) return;
    if (s->client) s->client->close();
    forgetSession(*s);
}

void armIdle(const State& s) {
    if (!s->idle) s->idle = s->clock->createTimer();
    s->idle->cancel();
    // The state owns the timer, so a strong pointer in the timer's callback would form a cycle and
    // keep both alive.
    std::weak_ptr<detail::LocalExecState> weak = s;
    s->idle->start(LocalCommandExecutor::kIdleClose, [weak] {
        if (auto st = weak.lock()) closeIdle(st);
    });
}

// For a login that was given up on or superseded. A client that has since been replaced is closed
// outright; the current one stays open while a session or another step is using it.
void closeLate(const State& s, const std::shared_ptr<RouterOsApiClient>& client) {
    if (client != s->client || (!s->loggedIn && !s->inFlight)) client->close();
}

// The login inside a boundary: socket errors of this connection (now and while
// commands run on it later) are logged and contained, never raised.
QCoro::Task<bool> loginContained(std::shared_ptr<RouterOsApiClient> client) {
    client->setSocketErrorHandler([](int, const QString&) {
        qCDebug(lcRouterOs).noquote() << QStringLiteral(
            "[Executor] the router dropped the connection (os error -); contained");
    });
    bool ok = false;
    try {
        ok = co_await client->login();
    } catch (...) {
        // From here on a thrown error and a plain false look the same; classifyLoginFailure later
        // asks for the cause.
        ok = false;
    }
    co_return ok;
}

// Runs the login; when it was given up on before it ended, closes its client late.
QCoro::Task<bool> loginTracked(State s, std::shared_ptr<RouterOsApiClient> client, std::shared_ptr<bool> abandoned) {
    const bool ok = co_await loginContained(client);
    // The flag is shared and read after the await, because ready sets it while this login is still
    // running; a copied bool would miss the change.
    if (*abandoned) closeLate(s, client);
    co_return ok;
}

// Whatever is thrown, the passing of the bound included, counts as a dead session and makes ready
// start over on a fresh client.
QCoro::Task<bool> answers(State s, std::shared_ptr<RouterOsApiClient> client) {
    bool ok = false;
    try {
        QStringList probe(QStringLiteral("/system/identity/print"));
        co_await withDeadline(*s->clock, LocalCommandExecutor::kLivenessBound, client->command(std::move(probe)),
                              QStringLiteral("liveness check"));
        ok = true;
    } catch (...) {
        ok = false;
    }
    co_return ok;
}

// The session made ready for a command: the liveness check (when `check`),
// then the login when there is no session.
QCoro::Task<> ready(State s, quint64 gen, bool check) {
    if (check) {
        const bool ok = co_await answers(s, s->client);
        // Another step may have started during the await, so the generation is compared before the
        // state is touched. Recycling first could close the client that the newer step is using.
        if (s->generation != gen)
            throw TimeoutException(QStringLiteral("superseded while checking the session"), FailureKind::superseded);
        if (!ok) recycle(s);
    }
    if (!s->loggedIn) {
        auto client = s->client;
        // This bound is for the login and is lifted once it succeeds, since later commands carry
        // deadlines of their own.
        client->setReplyTimeout(LocalCommandExecutor::kLoginBound);
        auto abandoned = std::make_shared<bool>(false);
        bool ok = false;
        try {
            ok = co_await withDeadline(*s->clock, LocalCommandExecutor::kLoginBound, loginTracked(s, client, abandoned),
                                       QStringLiteral("login"));
        } catch (const TimeoutException&) {
            *abandoned = true;
            ok = false;
        }
        if (s->generation != gen) {
            closeLate(s, client);
            throw TimeoutException(QStringLiteral("superseded while logging in"), FailureKind::superseded);
        }
        // A time-out, a thrown error and a false answer all end here as LoginRefused, which makes
        // the caller recycle the client and run the classifier.
        if (!ok) throw LoginRefused();
        client->setReplyTimeout(std::nullopt);
        s->loggedIn = true;
        s->lastAnswer = s->clock->monotonic();
    }
}

// Whether a write must first check that a quiet session still answers.
bool needsCheck(const detail::LocalExecState& s, bool write) {
    // A read lost on a dead session can be repeated, a write can not, so just writes are checked.
    // With the limit of 5000 ms and a last answer at 20000, a write at 25000 goes straight out and
    // one at 25001 is preceded by the check.
    return s.loggedIn && write && s.lastAnswer &&
           s.clock->monotonic() - *s.lastAnswer > LocalCommandExecutor::kQuietBeforeWrite;
}

// One step on the session: ready (signed in, and checked when a write follows
// a quiet spell), then `send`; the idle timer is re-armed after it.
template <typename T, typename Send>
QCoro::Task<T> talkStep(State s, bool write, Send send) {
    // The idle timer is stopped first so that it can not fire during the step. The new generation
    // taken next also supersedes a step that is still running.
    if (s->idle) s->idle->cancel();
    const quint64 gen = ++s->generation;
    s->inFlight = true;
    std::exception_ptr error;
    T out;
    try {
        const bool check = needsCheck(*s, write);
        if (check || !s->loggedIn) co_await ready(s, gen, check);
        // Read after ready, which may have replaced the client. The local pointer keeps this
        // client alive if the state is recycled while the answer is awaited.
        auto client = s->client;
        auto sent = send(client);
        out = co_await std::move(sent);
        if (s->generation == gen) s->lastAnswer = s->clock->monotonic();
    } catch (...) {
        error = std::current_exception();
    }
    // A superseded step leaves the flag and the timer to the newer one. Without a session there is
    // nothing to close later, so no timer is armed.
    if (s->generation == gen) {
        s->inFlight = false;
        if (s->loggedIn) armIdle(s);
    }
    if (error) std::rethrow_exception(error);
    co_return out;
}

QCoro::Task<RouterRows> talk(State s, QStringList words) {
    const bool write = !LocalCommandExecutor::isReadOnly(words);
    return talkStep<RouterRows>(std::move(s), write,
                                [words = std::move(words)](const auto& client) { return client->command(words); });
}

// One step for independent sentences in flight together; `deadline` bounds
// each wait for the next answer.
QCoro::Task<std::vector<CommandOutcome>> talkBatch(State s, std::vector<QStringList> sentences,
                                                   std::chrono::milliseconds deadline) {
    // A single write makes the whole batch count as a write for the liveness check.
    const bool write = std::any_of(sentences.cbegin(), sentences.cend(),
                                   [](const QStringList& w) { return !LocalCommandExecutor::isReadOnly(w); });
    return talkStep<std::vector<CommandOutcome>>(
        std::move(s), write, [sentences = std::move(sentences), deadline](const auto& client) mutable {
            return client->commands(std::move(sentences), deadline);
        });
}

// Seconds come from integer division: 10000 ms reads as 10s and 1500 ms as 1s.
QString deadlineWhat(const QStringList& words, std::chrono::milliseconds deadline) {
    return QStringLiteral("router did not answer \"%1\" within %2s")
        .arg(words.isEmpty() ? QStringLiteral("?") : words.first())
        .arg(deadline.count() / 1000);
}

// One command under its deadline: the step runs on after a time-out and its
// end is then dropped. The failure text is made only when the deadline passes.
struct Bounded {
    std::optional<RouterRows> rows;
    std::exception_ptr error;
    // The end of the step and the deadline race each other. The one that comes first wakes the
    // waiter, and the other sees the flag and does not wake it again.
    bool finished = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;

    void wake() {
        if (waiter) {
            // The handle is cleared before resuming, because the resumed coroutine may run to its
            // end, and a second resume through this field would then hit a dead frame.
            auto h = waiter;
            waiter = {};
            h.resume();
        }
    }
};

QCoro::Task<> runBounded(State s, QStringList words, std::shared_ptr<Bounded> b, quint64 owner) {
    try {
        b->rows.emplace(co_await talk(s, std::move(words)));
    } catch (...) {
        // Stored rather than thrown, as nobody awaits this coroutine; await_resume raises it in
        // the coroutine that waits.
        b->error = std::current_exception();
    }
    b->finished = true;
    // The waiter has already been resumed with a time-out, so the late result is dropped.
    if (b->timedOut) co_return;
    if (s->deadlineOwner == owner) s->deadline->cancel();
    b->wake();
}

// One step under the deadline, awaited directly (no coroutine of its own).
struct BoundedStep {
    std::shared_ptr<Bounded> b;
    QStringList words;
    std::chrono::milliseconds deadline;

    // The step can finish before it is awaited, for example when it fails without suspending.
    // Suspending then would wait for a wake that has already passed.
    bool await_ready() const noexcept { return b->finished || b->timedOut; }
    void await_suspend(std::coroutine_handle<> h) noexcept { b->waiter = h; }
    RouterRows await_resume() {
        // Resuming with an unfinished step means that the deadline did the waking.
        if (!b->finished) throw TimeoutException(timeoutText(deadline, deadlineWhat(words, deadline)));
        if (b->error) std::rethrow_exception(b->error);
        return std::move(*b->rows);
    }
};

BoundedStep talkBounded(const State& s, const QStringList& words, std::chrono::milliseconds deadline) {
    if (!s->deadline) s->deadline = s->clock->createTimer();
    auto b = std::make_shared<Bounded>();
    const quint64 owner = ++s->deadlineOwner;
    std::weak_ptr<Bounded> weak = b;
    // The timer must start before runBounded, which may finish at once and cancel it; in the other
    // order a finished command would leave the timer running. The weak pointer makes the callback
    // do nothing once the command's record is gone.
    s->deadline->start(deadline, [weak] {
        if (auto t = weak.lock(); t && !t->finished) {
            t->timedOut = true;
            t->wake();
        }
    });
    // A QCoro task starts at once and keeps running when its handle is dropped, so the step goes
    // on after a time-out while b holds its result.
    runBounded(s, words, b, owner);
    return BoundedStep{std::move(b), words, deadline};
}

bool isLoginRefused(const std::exception_ptr& e) { return isExceptionOf<LoginRefused>(e); }

// These two already tell the caller what happened, so they are neither retried nor wrapped by
// failed.
bool isPassThrough(const std::exception_ptr& e) {
    return isExceptionOf<RouterAuthException, RouterUnreachableException>(e);
}

bool isTrap(const std::exception_ptr& e) { return isExceptionOf<RouterTrapException>(e); }

// Adds the prefix but keeps the kind, and the reason of a trap, so that callers can still tell the
// cases apart. The 0 fills the HTTP status argument.
std::exception_ptr failed(const std::exception_ptr& e) {
    std::optional<TrapReason> reason;
    if (isTrap(e)) reason = trapReasonOf(e);
    return std::make_exception_ptr(RouterCommandFailure(kFailedPrefix + exceptionText(e), failureKindOf(e), 0, reason));
}

// QCoro's task cannot carry a bare exception_ptr.
struct Failure {
    std::exception_ptr error;
};

// The error is returned, not thrown, so that executeBatch can give the same one to several
// sentences. A classifier that itself throws is reported through failed with the kind of its own
// error.
QCoro::Task<Failure> classifyLoginFailure(State s) {
    RouterProbeResult r;
    std::exception_ptr probeError;
    try {
        r = co_await s->classifier();
    } catch (...) {
        probeError = std::current_exception();
    }
    if (probeError) co_return Failure{failed(probeError)};
    switch (r.outcome) {
    case RouterProbeOutcome::accepted:
        co_return Failure{std::make_exception_ptr(RouterCommandFailure(
            kFailedPrefix +
                QStringLiteral(
                    "the login attempt failed but the credentials are valid; the connection dropped mid-handshake"),
            FailureKind::loginDropped))};
    case RouterProbeOutcome::rejected:
        co_return Failure{std::make_exception_ptr(RouterAuthException::withError(r.message))};
    case RouterProbeOutcome::unreachable:
        co_return Failure{std::make_exception_ptr(RouterUnreachableException::withError(r.detail))};
    case RouterProbeOutcome::uncertain: break;
    }
    // An uncertain outcome with a detail keeps the kind the probe gave; without a detail the fixed
    // text goes with the timeout kind.
    co_return Failure{std::make_exception_ptr(
        RouterCommandFailure(kFailedPrefix + r.detail.value_or(QStringLiteral("the router did not answer /login")),
                             r.detail ? r.kind : FailureKind::timeout))};
}

QCoro::Task<RouterRows> execute(State s, QStringList words, std::chrono::milliseconds deadline) {
    // A transport fault on a read-only sentence gets one more try on a fresh session.
    for (bool retry = false;; retry = true) {
        std::exception_ptr error;
        try {
            co_return co_await talkBounded(s, words, deadline);
        } catch (...) {
            // Carried out of the handler because co_await is not allowed inside a catch block, and
            // the steps below need it.
            error = std::current_exception();
        }
        // A refused login is not tried again. The client is replaced before the classifier is
        // awaited, so a command that comes in meanwhile starts on a new one.
        if (isLoginRefused(error)) {
            recycle(s);
            std::rethrow_exception((co_await classifyLoginFailure(s)).error);
        }
        if (isPassThrough(error)) std::rethrow_exception(error);
        if (retry) {
            // On the second round a trap is an answer from a working session, which is kept; a
            // different error drops the session.
            if (!isTrap(error)) {
                abandon(s);
                recycle(s);
            }
            std::rethrow_exception(failed(error));
        }
        if (!LocalCommandExecutor::looksLikeTransportFault(error)) std::rethrow_exception(failed(error));

        // The generation is raised before the client is closed, so a step that ends because of the
        // close finds itself outdated and leaves the new session alone.
        abandon(s);
        recycle(s);
        // A write is not sent again even with retries on, since the router may have carried it out
        // before the connection broke.
        if (!(s->retryReads && LocalCommandExecutor::isReadOnly(words))) std::rethrow_exception(failed(error));
    }
}

// The outcomes of one batch step; a step that did not start (no session)
// gives its failure to every sentence.
QCoro::Task<std::vector<CommandOutcome>> batchStep(State s, std::vector<QStringList> sentences,
                                                   std::chrono::milliseconds deadline) {
    // Counted before the move below empties the vector, because the failure path still needs one
    // outcome for each sentence.
    const std::size_t n = sentences.size();
    std::exception_ptr whole;
    try {
        co_return co_await talkBatch(s, std::move(sentences), deadline);
    } catch (...) {
        whole = std::current_exception();
    }
    co_return std::vector<CommandOutcome>(n, CommandOutcome{{}, whole});
}

bool isFault(const std::exception_ptr& e) {
    // The null test comes first because looksLikeTransportFault rethrows its argument and needs a
    // real exception. Refused logins and the pass-through types are left out, so they do not cause
    // a repeat by themselves.
    return e && !isLoginRefused(e) && !isPassThrough(e) && LocalCommandExecutor::looksLikeTransportFault(e);
}

QCoro::Task<std::vector<CommandOutcome>> executeBatch(State s, std::vector<QStringList> sentences,
                                                      std::chrono::milliseconds deadline) {
    if (sentences.empty()) co_return std::vector<CommandOutcome>{};
    // The step gets a copy of the sentences; the originals are needed below to pick the reads to
    // repeat.
    std::vector<CommandOutcome> out = co_await batchStep(s, sentences, deadline);
    for (int pass = 0; pass < 2; ++pass) {
        // A refused login fails every sentence the step held with the probe's verdict.
        const auto refused = std::find_if(out.cbegin(), out.cend(),
                                          [](const CommandOutcome& o) { return o.error && isLoginRefused(o.error); });
        if (refused != out.cend()) {
            recycle(s);
            const std::exception_ptr verdict = (co_await classifyLoginFailure(s)).error;
            for (auto& o : out)
                if (o.error && isLoginRefused(o.error)) o.error = verdict;
        }
        const bool fault =
            std::any_of(out.cbegin(), out.cend(), [](const CommandOutcome& o) { return isFault(o.error); });
        if (!fault) break;
        abandon(s);
        recycle(s);
        if (pass == 1 || !s->retryReads) break;
        // Reads that met the fault are sent once more on the fresh session.
        std::vector<std::size_t> again;
        std::vector<QStringList> reads;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (isFault(out[i].error) && LocalCommandExecutor::isReadOnly(sentences[i])) {
                // The positions are kept so that answers return to their places: if sentences 1
                // and 2 are the faulted reads, again holds 1 and 2, and second[0] goes back to
                // out[1].
                again.push_back(i);
                reads.push_back(sentences[i]);
            }
        }
        if (again.empty()) break;
        std::vector<CommandOutcome> second = co_await batchStep(s, std::move(reads), deadline);
        for (std::size_t k = 0; k < again.size(); ++k) out[again[k]] = std::move(second[k]);
        // Only the repeated sentences can bring a new fault or refusal; the
        // first faults of the others stay as they were.
        std::vector<CommandOutcome> repeated;
        for (std::size_t i : again) repeated.push_back(out[i]);
        const bool refusedAgain = std::any_of(repeated.cbegin(), repeated.cend(), [](const CommandOutcome& o) {
            return o.error && isLoginRefused(o.error);
        });
        const bool faultAgain =
            std::any_of(repeated.cbegin(), repeated.cend(), [](const CommandOutcome& o) { return isFault(o.error); });
        if (refusedAgain) {
            recycle(s);
            const std::exception_ptr verdict = (co_await classifyLoginFailure(s)).error;
            for (std::size_t i : again)
                if (out[i].error && isLoginRefused(out[i].error)) out[i].error = verdict;
        }
        if (faultAgain) {
            abandon(s);
            recycle(s);
        }
        break;
    }
    for (auto& o : out)
        if (o.error && !isPassThrough(o.error)) o.error = failed(o.error);
    co_return out;
}

} // namespace
} // namespace local_executor_detail

LocalCommandExecutor::LocalCommandExecutor(std::shared_ptr<RouterOsApiClient> client, ApiClientFactory factory,
                                           LoginClassifier classifier, bool retryReads, Clock& clock)
    : s_(std::make_shared<detail::LocalExecState>()) {
    s_->client = std::move(client);
    s_->factory = std::move(factory);
    s_->classifier = std::move(classifier);
    s_->retryReads = retryReads;
    s_->clock = &clock;
}

LocalCommandExecutor::~LocalCommandExecutor() {
    if (s_->idle) s_->idle->cancel();
    // A command still on its way finishes for its caller without touching
    // this channel's clock or timers again.
    ++s_->generation;
}

QCoro::Task<RouterRows> LocalCommandExecutor::execute(QStringList words, std::chrono::milliseconds deadline) {
    // The shared state is passed by value, so the running coroutine does not need this object and
    // can outlast it.
    return local_executor_detail::execute(s_, std::move(words), deadline);
}

QCoro::Task<std::vector<CommandOutcome>> LocalCommandExecutor::executeBatch(std::vector<QStringList> sentences,
                                                                            std::chrono::milliseconds deadline) {
    return local_executor_detail::executeBatch(s_, std::move(sentences), deadline);
}

// Errors from closing are swallowed so that the session is forgotten in either case. The client is
// not replaced, and a later command would log in on it anew.
QCoro::Task<> LocalCommandExecutor::dispose() {
    auto s = s_;
    if (s->idle) s->idle->cancel();
    try {
        if (s->client) s->client->close();
    } catch (...) {}
    local_executor_detail::forgetSession(*s);
    co_return;
}

void LocalCommandExecutor::setRetryReads(bool on) { s_->retryReads = on; }
bool LocalCommandExecutor::retryReads() const { return s_->retryReads; }
bool LocalCommandExecutor::loggedIn() const { return s_->loggedIn; }

bool LocalCommandExecutor::isReadOnly(const QStringList& words) {
    // An empty sentence counts as a write and so is not repeated. "/interface/print" and
    // "/IP/Address/GET" are reads, "/interface/set" is not; later words play no part.
    if (words.isEmpty()) return false;
    const QStringView first = QStringView(words.first()).trimmed();
    return first.endsWith(QLatin1String("/print"), Qt::CaseInsensitive) ||
           first.endsWith(QLatin1String("/getall"), Qt::CaseInsensitive) ||
           first.endsWith(QLatin1String("/get"), Qt::CaseInsensitive);
}

bool LocalCommandExecutor::looksLikeTransportFault(const std::exception_ptr& error) {
    // Handler order matters: traps and time-outs are settled by their type before the AppException
    // clause looks at the kind. The error must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const RouterTrapException&) {
        // The router's refusal, whatever words its text holds.
        return false;
    } catch (const TimeoutException&) {
        return true;
    } catch (const RouterTransportException&) {
        return true;
    } catch (const AppException& e) {
        switch (e.kind()) {
        case FailureKind::timeout:
        case FailureKind::superseded:
        case FailureKind::connectionRefused:
        case FailureKind::connectionClosed:
        case FailureKind::connectionFailed:
        case FailureKind::protocol: return true;
        // The general kind does not name a cause, so it goes on to the text search; kinds not
        // listed here are settled as no fault without it.
        case FailureKind::general: break;
        default: return false;
        }
    } catch (...) {}
    // Failures that are not ours are told by their text.
    static const char* const kWords[] = {"socket",      "closed",        "connection",  "timed out", "timeout",
                                         "broken pipe", "reset by peer", "unreachable", "refused",   "not connected",
                                         "handshake",   "os error",      "login"};
    // The search words are lower-case, so the text is lowered first: "Connection reset by peer"
    // matches, "no such item" does not.
    const QString text = exceptionText(error).toLower();
    for (const char* w : kWords)
        if (text.contains(QLatin1String(w))) return true;
    return false;
}

} // namespace qm
