/*
 * Applies a kept host key to a new SSH session and handles a refusal of that key afterwards. A
 * first key is remembered only after the opener has returned a session; after a refusal,
 * hostKeyChangeOf extracts both keys and trustNewHostKey stores the new one.
 */
#include "core/services/ssh/ssh_host_key_pin.h"

namespace qm {

QCoro::Task<> rememberFirstHostKey(RouterHostKeyPin pin, QString seen) {
    const QString kept = pin.kept.trimmed();
    if (!pin.remember || seen.isEmpty() || seen == kept || !kept.isEmpty()) co_return;
    try {
        co_await pin.remember(seen);
    } catch (...) {
        // Kept the next time; the session itself is good.
    }
}

std::optional<SshHostKeyChange> hostKeyChangeOf(const std::exception_ptr& failure, const RouterHostKeyPin& pin) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const SshHostKeyMismatch& e) {
        const QString kept = pin.kept.trimmed();
        // A refusal that names another kept key than this pin's came from another server.
        if (kept.isEmpty() || e.kept().trimmed() != kept || e.seen().isEmpty()) return std::nullopt;
        return SshHostKeyChange{kept, e.seen()};
    } catch (...) {}
    return std::nullopt;
}

QCoro::Task<> trustNewHostKey(RouterHostKeyPin& pin, QString seen) {
    // Written before the pin changes, so a failed write leaves the old key in force.
    if (pin.remember) co_await pin.remember(seen);
    pin.kept = seen;
}

QCoro::Task<std::unique_ptr<SshSession>> openPinnedSsh(SshOpener opener, SshEndpoint endpoint, RouterHostKeyPin pin) {
    endpoint.pinnedHostKey = pin.kept.trimmed();
    std::unique_ptr<SshSession> session = co_await opener(std::move(endpoint));
    const QString seen = session->hostKey();
    co_await rememberFirstHostKey(std::move(pin), seen);
    co_return session;
}

} // namespace qm
