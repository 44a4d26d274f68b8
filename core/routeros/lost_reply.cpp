#include "core/routeros/lost_reply.h"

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

bool writeMayHaveLanded(const std::exception_ptr& error) {
    if (!error || routerNotReached(error)) return false;
    switch (failureOf(error).kind) {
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

} // namespace qm
