#pragma once

#include "core/services/ssh/ssh_session.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <exception>
#include <memory>
#include <optional>

namespace qm {

// The host key kept for a router: checked before the sign-in; with none kept,
// the key seen is handed to `remember` once the sign-in succeeded (a failure
// to remember it does not fail the session).
struct RouterHostKeyPin {
    QString kept;
    std::function<QCoro::Task<>(QString seen)> remember;
};

using SshOpener = std::function<QCoro::Task<std::unique_ptr<SshSession>>(SshEndpoint)>;

// A session opened by `opener` against the pin: a different key fails with
// SshHostKeyMismatch before the login.
QCoro::Task<std::unique_ptr<SshSession>> openPinnedSsh(SshOpener opener, SshEndpoint endpoint, RouterHostKeyPin pin);

// Hands a first key seen to the pin's `remember`; nothing when a key was kept.
QCoro::Task<> rememberFirstHostKey(RouterHostKeyPin pin, QString seen);

// A router's key that differs from the one kept for it.
struct SshHostKeyChange {
    QString kept;
    QString seen;
    bool operator==(const SshHostKeyChange&) const = default;
};

// The change a failure reports when it is a refusal of the key `pin` kept (a
// refusal of another server's key, such as the relay's, is none).
std::optional<SshHostKeyChange> hostKeyChangeOf(const std::exception_ptr& failure, const RouterHostKeyPin& pin);

// Writes the new key through the pin's `remember` (its failure is thrown) and
// keeps it in the pin for the next session.
QCoro::Task<> trustNewHostKey(RouterHostKeyPin& pin, QString seen);

} // namespace qm
