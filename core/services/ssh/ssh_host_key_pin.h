#pragma once

#include "core/services/ssh/ssh_session.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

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

} // namespace qm
