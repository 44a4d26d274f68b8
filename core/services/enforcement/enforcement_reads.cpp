#include "core/services/enforcement/enforcement_reads.h"

#include "core/utils/failure_text.h"

namespace qm {

QCoro::Task<RouterRows> enforcementRead(RouterCommandFn commands, CheckReads* reads, QStringList words) {
    if (reads) co_return co_await reads->shared(words);
    co_return co_await commands(words, kEnforcementDeadline);
}

QString enforcementFailure(const std::exception_ptr& error) { return shortFailureText(failureText(error)); }

} // namespace qm
