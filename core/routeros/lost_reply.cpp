#include "core/routeros/lost_reply.h"

#include "core/utils/outcome.h"

namespace qm {

bool writeMayHaveLanded(const std::exception_ptr& error) {
    if (!error) return false;
    switch (failureOf(error).kind) {
    case FailureKind::routerTrap:
    case FailureKind::routerSwitched:
    case FailureKind::connectionRefused:
    case FailureKind::unreachable:
    case FailureKind::notAttempted:
    case FailureKind::credentialsRefused:
    case FailureKind::loginDropped:
    case FailureKind::challengeLogin:
    case FailureKind::invalidInput: return false;
    default: return true;
    }
}

} // namespace qm
