#include "core/routeros/lost_reply.h"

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

bool writeMayHaveLanded(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::connectionRefused:
    case FailureKind::unreachable:
    case FailureKind::routerTrap:
    case FailureKind::routerSwitched:
    case FailureKind::notAttempted:
    case FailureKind::credentialsRefused:
    case FailureKind::loginDropped:
    case FailureKind::challengeLogin:
    case FailureKind::invalidInput: return false;
    default: return true;
    }
}

QCoro::Task<> unlessLanded(std::exception_ptr failed, std::function<QCoro::Task<bool>()> landed) {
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
    co_return failureText(failed);
}

} // namespace qm
