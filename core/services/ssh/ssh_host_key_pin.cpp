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

QCoro::Task<std::unique_ptr<SshSession>> openPinnedSsh(SshOpener opener, SshEndpoint endpoint, RouterHostKeyPin pin) {
    endpoint.pinnedHostKey = pin.kept.trimmed();
    std::unique_ptr<SshSession> session = co_await opener(std::move(endpoint));
    const QString seen = session->hostKey();
    co_await rememberFirstHostKey(std::move(pin), seen);
    co_return session;
}

} // namespace qm
