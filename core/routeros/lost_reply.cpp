/*
 * Judges whether a write that ended in an error may still have been carried out by the router. The
 * kind of the failure decides, and for an unreachable router its text does too. writeJudged runs
 * the write and hands a failure to unlessLanded, which calls the caller's read-back just when the
 * write may have gone through.
 */
#include "core/routeros/lost_reply.h"

#include "core/routeros/router_error_text.h"
#include "core/utils/failure_text.h"

#include "core/utils/outcome.h"

namespace qm {

bool routerNotReached(const std::exception_ptr& error) {
    if (!error) return false;
    const FailureKind kind = failureOf(error).kind;
    return kind == FailureKind::connectionRefused || kind == FailureKind::unreachable;
}

bool closedBeforeReply(const std::exception_ptr& error) {
    if (!error) return false;
    const FailureKind kind = failureOf(error).kind;
    return kind == FailureKind::connectionClosed || kind == FailureKind::loginDropped;
}

bool writeMayHaveLanded(const std::exception_ptr& error) { return error && writeMayHaveLanded(failureOf(error)); }

namespace lost_reply_detail {
namespace {

// The bridge's connection to the router was reset or timed out after its
// login: the sentence may have gone, and its reply was lost.
bool bridgeLostReply(const Failure& failure) {
    const std::optional<BridgeRouterAnswer> answer = bridgeRouterAnswer(failure.text);
    if (answer != BridgeRouterAnswer::timedOut && answer != BridgeRouterAnswer::reset) return false;
    return !failure.text.contains(QLatin1String("login"), Qt::CaseInsensitive);
}

} // namespace
} // namespace lost_reply_detail

bool writeMayHaveLanded(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::unreachable: return lost_reply_detail::bridgeLostReply(failure);
    case FailureKind::connectionRefused:
    case FailureKind::routerTrap:
    case FailureKind::routerSwitched:
    case FailureKind::notAttempted:
    case FailureKind::credentialsRefused:
    case FailureKind::loginDropped:
    case FailureKind::challengeLogin:
    case FailureKind::invalidInput: return false;
    // Kinds not listed, such as connectionClosed or timeout, count as possibly carried out, so a
    // newly added kind leads to a read-back until it is listed above.
    default: return true;
    }
}

QCoro::Task<> unlessLanded(std::exception_ptr failed, std::function<QCoro::Task<bool>()> landed) {
    // The error must not be null: it would count as not landed and be rethrown, which is undefined
    // for a null pointer. writeJudged tests for that beforehand.
    if (!writeMayHaveLanded(failed)) std::rethrow_exception(failed);
    bool held = false;
    try {
        held = co_await landed();
    } catch (...) {
        // Not read back: the write's own failure stands.
    }
    if (!held) std::rethrow_exception(failed);
}

QCoro::Task<std::optional<QString>> writeJudged(std::function<QCoro::Task<>()> write,
                                                std::function<QCoro::Task<bool>()> landed) {
    std::exception_ptr failed;
    try {
        co_await write();
    } catch (...) {
        failed = std::current_exception();
    }
    if (!failed) co_return std::nullopt;
    co_await unlessLanded(failed, std::move(landed));
    // Reached when the write failed but was read back as done: the caller gets the failure text
    // instead of an exception, while a plain success gives no text.
    co_return failureText(failed);
}

} // namespace qm
