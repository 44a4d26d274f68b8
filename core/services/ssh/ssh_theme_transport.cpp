/*
 * Builds an SSH and SFTP connection to a router, either over a direct TCP socket or through a
 * relay session that forwards a channel to it. The setup runs in a fixed order: get a socket, sign
 * in against the pinned host key, open SFTP, then pass the key seen to rememberFirstHostKey. On
 * the relay path, openRelay first signs in to the relay, and the socket from its forward call
 * becomes the router session's transport, so the relay must outlive the router session. Once
 * connected, the command and file methods delegate to router_ without a null check, so they may
 * only be used before close.
 */
#include "core/services/ssh/ssh_theme_transport.h"

#include "core/services/relay/relay_settings.h"
#include "core/services/ssh/ssh_session.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "platform/credentials/credential_store.h"

#include <atomic>

#include <unistd.h>

namespace qm::ssh_theme_transport_detail {
namespace {

void report(const ThemeTransportRequest& r, ThemeUploadStep step) {
    if (r.onStep) r.onStep(step);
}

// A TCP connection within the connect wait; the text of a failure is the system's.
QCoro::Task<int> connectWithin(Clock& clock, QString host, quint16 port,
                               std::shared_ptr<std::atomic<bool>> cancelled = nullptr) {
    // A caller that wants to stop the connect itself passes its own flag; otherwise a private one
    // is made, because the timeout path below needs a flag to raise so that connectSocket gives
    // up.
    if (!cancelled) cancelled = std::make_shared<std::atomic<bool>>(false);
    try {
        const int fd =
            co_await withDeadline(clock, SshThemeTransport::kConnectWait,
                                  SshSession::connectSocket(host, port, cancelled), QStringLiteral("TCP connect"));
        co_return fd;
    } catch (const TimeoutException&) {
        *cancelled = true;
        throw;
    }
}

// Signs a session in within the sign-in wait; a late step is stopped.
QCoro::Task<> signInWithin(Clock& clock, SshSession& session, SshEndpoint endpoint, QString late,
                           std::chrono::seconds wait = SshThemeTransport::kSignInWait) {
    try {
        co_await withDeadline(clock, wait, session.logIn(std::move(endpoint)), QStringLiteral("SSH sign-in"));
    } catch (const TimeoutException&) {
        // The login may still be blocked on a worker thread when the deadline passes. The abort
        // shuts its socket down to release it, after which this session cannot be used again.
        session.abort();
        throw ThemeUploadException(late, FailureKind::timeout);
    }
}

// Console text of a refused command (the router's own words).
bool consoleRefused(const QString& said) {
    // Lower-casing lets the words match in any case and anywhere in the text: "Bad command name"
    // contains "bad command" and counts as refused.
    const QString t = said.toLower();
    for (const char* word : {"failure", "error", "bad command", "not found"})
        if (t.contains(QLatin1String(word))) return true;
    return false;
}

QCoro::Task<QString> relayKeyText(ThemeTransportSeams seams) {
    // A key supplier in the seams takes precedence, and the credential store is then not consulted
    // at all.
    if (seams.relayKey) {
        QString key = co_await seams.relayKey();
        co_return key;
    }
    if (!seams.credentials) throw AppException(QStringLiteral("no credential store"), FailureKind::unavailable);
    const std::optional<QString> stored =
        co_await seams.credentials->read(QString::fromLatin1(RelaySshAccount::kPrivateKeyCredential));
    // A stored value of only whitespace is treated like a missing one, so it fails here as
    // notFound instead of later at sign-in.
    if (!stored || stored->trimmed().isEmpty())
        throw AppException(QStringLiteral("no relay SSH key is stored"), FailureKind::notFound);
    QString key = *stored;
    co_return key;
}

} // namespace
} // namespace qm::ssh_theme_transport_detail

namespace qm {

SshThemeTransport::SshThemeTransport(std::unique_ptr<SshSession> router, std::unique_ptr<SshSession> relay)
    : router_(std::move(router)), relay_(std::move(relay)) {}

SshThemeTransport::~SshThemeTransport() { close(); }

QString SshThemeTransport::relayTarget(const QString& routerAddress, const std::optional<QString>& tunnelAddress) {
    const QString tunnel = tunnelAddress.value_or(QString()).trimmed();
    const QString target = tunnel.isEmpty() ? routerAddress.trimmed() : tunnel;
    return target.section(QLatin1Char('/'), 0, 0);
}

QString SshThemeTransport::cleanKeyText(const QString& text) {
    QString t = text;
    // Pairs must be replaced before lone carriage returns, or "\r\n" would turn into two line
    // breaks and put blank lines inside the key.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.trimmed();
}

QCoro::Task<std::unique_ptr<SshThemeTransport>> SshThemeTransport::connect(ThemeTransportRequest request,
                                                                           ThemeTransportSeams seams) {
    namespace d = ssh_theme_transport_detail;
    Clock& clock = seams.clock ? *seams.clock : Clock::system();
    const RouterAddressMap endpoints = seams.endpoints ? seams.endpoints : [](const QString& address) {
        RouterEndpoint e;
        e.host = address;
        return e;
    };
    // Declared before the router session so that, if a later step throws, the router session is
    // destroyed first, while the relay carrying it still exists.
    std::unique_ptr<SshSession> relay;
    std::unique_ptr<SshSession> router = SshSession::create();
    int routerSocket = -1;
    SshEndpoint routerLeg;
    routerLeg.user = request.user;
    routerLeg.password = request.password;
    // An empty pin makes the session accept the key offered; that key is then read back after
    // sign-in and handed on below.
    routerLeg.pinnedHostKey = request.pin.kept.trimmed();

    if (request.viaRelay) {
        const QString target = relayTarget(request.routerAddress, request.tunnelAddress);
        d::report(request, ThemeUploadStep::loadingKeys);
        QString key;
        try {
            key = co_await relayKey(seams);
        } catch (const std::exception& e) {
            throw ThemeUploadException(QStringLiteral("Failed to load key: ") + QString::fromUtf8(e.what()));
        }
        d::report(request, ThemeUploadStep::connecting);
        relay = co_await openRelay(seams, key);
        d::report(request, ThemeUploadStep::tunnelling);
        const RouterEndpoint at = endpoints(target);
        try {
            // The forwarded channel comes back as a local socket, which the router session uses
            // like an ordinary connection. From here on the relay session carries only this
            // channel.
            routerSocket = co_await withDeadline(clock, kSignInWait, relay->forward(at.host, at.sshPort),
                                                 QStringLiteral("SSH tunnel"));
        } catch (const TimeoutException&) {
            relay->abort();
            throw ThemeUploadException(QStringLiteral("Cloud relay: the tunnel to ") + target +
                                           QStringLiteral(" did not open in 20 s"),
                                       FailureKind::timeout);
        }
        // Since a connected socket is supplied, host and port no longer choose where to connect.
        // They name the router for the host-key check, even when the traffic goes through the
        // relay.
        routerLeg.host = at.host;
        routerLeg.port = at.sshPort;
    } else {
        d::report(request, ThemeUploadStep::connecting);
        const RouterEndpoint at = endpoints(request.routerAddress);
        try {
            routerSocket = co_await d::connectWithin(clock, at.host, at.sshPort);
        } catch (const std::exception& e) {
            throw ThemeUploadException(QStringLiteral("Router unreachable at ") + request.routerAddress +
                                           QStringLiteral(": ") + QString::fromUtf8(e.what()),
                                       FailureKind::unreachable);
        }
        routerLeg.host = at.host;
        routerLeg.port = at.sshPort;
    }
    routerLeg.socket = routerSocket;
    d::report(request, ThemeUploadStep::authenticating);
    // Only a timeout is reworded here; a host-key mismatch or refused login reaches the caller as
    // thrown.
    co_await d::signInWithin(clock, *router, routerLeg,
                             QStringLiteral("Router: the SSH sign-in did not finish in 20 s"));
    try {
        co_await withDeadline(clock, kSignInWait, router->startSftp(), QStringLiteral("SFTP"));
    } catch (const TimeoutException&) {
        router->abort();
        throw ThemeUploadException(QStringLiteral("Router: SFTP did not open in 20 s"), FailureKind::timeout);
    }
    // Reached only once sign-in and SFTP have both succeeded, so a failed attempt hands on no key.
    const QString seen = router->hostKey();
    co_await rememberFirstHostKey(request.pin, seen);
    co_return std::unique_ptr<SshThemeTransport>(new SshThemeTransport(std::move(router), std::move(relay)));
}

QCoro::Task<QString> SshThemeTransport::relayKey(ThemeTransportSeams seams) {
    co_return cleanKeyText(co_await ssh_theme_transport_detail::relayKeyText(std::move(seams)));
}

SshOpening::SshOpening() : connectCancelled_(std::make_shared<std::atomic<bool>>(false)) {}

// Can arrive while openRelay is suspended. The shared flag stops a connect under way, and session_
// is set only during sign-in, when closing it ends that step. The flags are raised first so that
// openRelay, on resuming, finds the cancel and reports it as superseded.
void SshOpening::cancel() {
    cancelled_ = true;
    *connectCancelled_ = true;
    if (session_) session_->close();
}

QCoro::Task<std::unique_ptr<SshSession>> SshThemeTransport::openRelay(ThemeTransportSeams seams, QString key,
                                                                      std::chrono::seconds signInWait,
                                                                      std::shared_ptr<SshOpening> opening) {
    namespace d = ssh_theme_transport_detail;
    Clock& clock = seams.clock ? *seams.clock : Clock::system();
    const RelaySshAccount account = seams.relay ? seams.relay() : RelaySettings::sshAccount();
    // An empty pin would mean accepting whatever key is offered, so the relay login is refused
    // before any connection is made.
    if (account.hostKey.trimmed().isEmpty())
        throw SshHostKeyMismatch(QStringLiteral("The relay's SSH host key is not set, so the app did not log in."));
    if (!opening) opening = std::make_shared<SshOpening>();
    const auto stopped = [] {
        return AppException(QStringLiteral("The relay session was closed."), FailureKind::superseded);
    };
    if (opening->cancelled()) throw stopped();
    int relaySocket = -1;
    try {
        relaySocket = co_await d::connectWithin(clock, account.host, account.port, opening->connectCancelled_);
    } catch (const std::exception& e) {
        // Checked first because a cancelled connect also ends in an exception, which would
        // otherwise be reported as an unreachable relay.
        if (opening->cancelled()) throw stopped();
        throw ThemeUploadException(QStringLiteral("Cloud relay unreachable: ") + QString::fromUtf8(e.what()),
                                   FailureKind::unreachable);
    }
    // A cancel can come just as the connect succeeds. No session has taken the socket over yet, so
    // it has to be closed by hand here.
    if (opening->cancelled()) {
        ::close(relaySocket);
        throw stopped();
    }
    std::unique_ptr<SshSession> relay = SshSession::create();
    SshEndpoint relayLeg;
    relayLeg.host = account.host;
    relayLeg.port = account.port;
    relayLeg.user = account.account;
    relayLeg.privateKeyPem = key;
    relayLeg.pinnedHostKey = account.hostKey.trimmed();
    relayLeg.socket = relaySocket;
    // A borrowed pointer, valid only while the local relay lives. Both ways out of the sign-in
    // clear it, so a later cancel cannot reach a session that has been destroyed or handed to the
    // caller.
    opening->session_ = relay.get();
    try {
        co_await d::signInWithin(
            clock, *relay, relayLeg,
            QStringLiteral("Cloud relay: the SSH sign-in did not finish in %1 s").arg(signInWait.count()), signInWait);
    } catch (...) {
        opening->session_ = nullptr;
        if (opening->cancelled()) throw stopped();
        throw;
    }
    opening->session_ = nullptr;
    // Catches a cancel that came too late to make the sign-in fail; the finished session is closed
    // instead of returned.
    if (opening->cancelled()) {
        relay->close();
        throw stopped();
    }
    co_return relay;
}

// Wraps a session that is already signed in, with no relay. SFTP need not be open, as the session
// opens it on first use.
std::unique_ptr<SshThemeTransport> SshThemeTransport::over(std::unique_ptr<SshSession> router) {
    return std::unique_ptr<SshThemeTransport>(new SshThemeTransport(std::move(router), nullptr));
}

QCoro::Task<> SshThemeTransport::run(QString command) {
    const SshExecResult r = co_await router_->exec(std::move(command));
    const QString said = QString::fromUtf8(r.out + r.err).trimmed();
    // Either sign is enough: a positive exit status, or refusal words in the combined output even
    // when the status is 0. A status of -1, the default in SshExecResult, does not count as a
    // refusal by itself, so the text then decides.
    if (r.exitStatus > 0 || ssh_theme_transport_detail::consoleRefused(said))
        throw SshException(QStringLiteral("the router refused the command: ") + said);
}

QCoro::Task<QByteArray> SshThemeTransport::readFile(QString path) {
    co_return co_await router_->download(std::move(path));
}

QCoro::Task<> SshThemeTransport::writeFile(QString path, QByteArray bytes) {
    co_await router_->upload(std::move(path), std::move(bytes));
}

// Gives no value for any failure, so a missing file and a broken connection look the same. Use
// statOrNull where they must be told apart: there only a missing file gives none, and other errors
// throw.
QCoro::Task<std::optional<qint64>> SshThemeTransport::sizeOf(QString path) {
    try {
        const std::optional<qint64> size = co_await router_->statSize(std::move(path));
        co_return size;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<qint64>> SshThemeTransport::statOrNull(QString path) {
    co_return co_await router_->statSize(std::move(path));
}

QCoro::Task<QStringList> SshThemeTransport::listRoot() {
    co_return co_await router_->listDirectory(QStringLiteral("/"));
}

QCoro::Task<QStringList> SshThemeTransport::listDir(QString path) {
    co_return co_await router_->listDirectory(std::move(path));
}

QCoro::Task<> SshThemeTransport::mkdir(QString path) { co_await router_->makeDirectory(std::move(path)); }

// Best effort: every failure is swallowed, so returning does not prove that the file is gone.
QCoro::Task<> SshThemeTransport::remove(QString path) {
    try {
        co_await router_->removeFile(std::move(path));
    } catch (...) {}
}

QCoro::Task<> SshThemeTransport::removeOrThrow(QString path) {
    try {
        co_await router_->removeFile(std::move(path));
    } catch (const SftpStatusException& e) {
        // A file that is already absent counts as removed, which makes repeating the call
        // harmless. Other SFTP statuses, and errors of other types, still reach the caller.
        if (e.status() != SftpStatusException::kNoSuchFile) throw;
    }
}

// The router session goes first because it may be running over the relay's channel. Resetting the
// pointers makes a second call do nothing, which matters because the destructor calls this too.
void SshThemeTransport::close() {
    if (router_) router_->close();
    router_.reset();
    if (relay_) relay_->close();
    relay_.reset();
}

// A router session counts as two and a relay as one: 2 when direct, 3 through a relay, 0 after
// close.
int SshThemeTransport::openClients() const { return (router_ ? 2 : 0) + (relay_ ? 1 : 0); }

QString SshThemeTransport::routerHostKey() const { return router_ ? router_->hostKey() : QString(); }

} // namespace qm
