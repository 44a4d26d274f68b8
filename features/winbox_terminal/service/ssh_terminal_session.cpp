/*
 * Connects to a router over SSH and joins its interactive shell to the terminal, as a chain of
 * coroutines. start() picks the direct or the relay way; both obtain a connected socket, pass it
 * to signIn() and finish in startShell(). The relay way first opens a jump session, gets the
 * socket from its tunnel and retries a failed leg with growing pauses. The object can be destroyed
 * or disposed while a coroutine is suspended, so they hold a QPointer to it and test that and
 * disposed_ before going on. closeClients() stops whichever stage is under way.
 */
#include "features/winbox_terminal/service/ssh_terminal_session.h"

#include "core/services/ssh/ssh_session.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/winbox_terminal/model/vterm_terminal.h"
#include "features/winbox_terminal/winbox_terminal_log.h"

#include <QPointer>

#include <atomic>

#include <unistd.h>

namespace qm::ssh_terminal_session_detail {
namespace {

const QString kRed = QStringLiteral("\x1b[31m");
const QString kYellow = QStringLiteral("\x1b[33m");
const QString kGreen = QStringLiteral("\x1b[32m");
const QString kReset = QStringLiteral("\x1b[0m");
const QString kCrLf = QStringLiteral("\r\n");

// The side of the relay that failed. It chooses the label and the advice shown, and only a router
// failure can lead to the offer of a new host key.
enum class Leg { cloud, router };

// A failure of one leg of an attempt through the relay.
struct LegFailure {
    Leg leg;
    QString text;
    std::exception_ptr error;
};

// The text of the failure being handled, the router's password hidden.
QString currentFailure(const QString& password) {
    // Must be called inside a catch block, where std::current_exception() is set. An empty
    // password gives an empty list, so no empty string is passed as text to hide.
    return failureText(std::current_exception(), password.isEmpty() ? QStringList() : QStringList{password});
}

} // namespace
} // namespace qm::ssh_terminal_session_detail

namespace qm {

namespace d = ssh_terminal_session_detail;

SshTerminalSession::SshTerminalSession(SshTerminalTarget target, VtermTerminal& terminal, SshTerminalDeps deps,
                                       QObject* parent)
    : QObject(parent), target_(std::move(target)), terminal_(terminal), deps_(std::move(deps)) {}

SshTerminalSession::~SshTerminalSession() { dispose(); }

Clock& SshTerminalSession::clock() const { return deps_.clock ? *deps_.clock : Clock::system(); }

// Without an endpoints function the address is used as it is, with the target's port.
RouterEndpoint SshTerminalSession::endpointOf(const QString& address) const {
    if (deps_.relay.endpoints) return deps_.relay.endpoints(address);
    RouterEndpoint e;
    e.host = address;
    e.sshPort = target_.port;
    return e;
}

void SshTerminalSession::write(const QString& text) {
    // Status lines pass through here, so a disposed session leaves the terminal untouched.
    if (!disposed_) terminal_.write(text);
}

void SshTerminalSession::setConnected(bool on) {
    // Emits on a change only: when startShell() fails it sets false itself, and the second call
    // from start() then stays silent.
    if (connected_ == on) return;
    connected_ = on;
    emit connectedChanged(on);
}

void SshTerminalSession::dispose() {
    if (disposed_) return;
    // Set before anything is closed, so that an ended hook run by the closing finds it and neither
    // writes nor emits. connected_ keeps its value, but clearing wired_ already makes canSend()
    // false.
    disposed_ = true;
    wired_ = false;
    QObject::disconnect(resizeWire_);
    // The callback holds a raw pointer to the router session, so it goes before closeClients()
    // destroys that session.
    terminal_.onOutput = nullptr;
    closeClients();
}

void SshTerminalSession::closeClients() {
    // The flag is shared with the running TCP connect; setting it asks the connect to give up, and
    // the connecting coroutine still holds its own reference.
    if (connecting_) *connecting_ = true;
    connecting_.reset();
    if (opening_) opening_->cancel();
    opening_.reset();
    // The router session goes first because in relay mode its socket runs through the jump
    // session's tunnel.
    if (routerClient_) routerClient_->close();
    routerClient_.reset();
    if (jumpClient_) jumpClient_->close();
    jumpClient_.reset();
}

// Failures of either way end here as red text instead of reaching the caller. The relay way writes
// its key and leg failures itself and returns normally, so those aren't reported twice.
QCoro::Task<> SshTerminalSession::start() {
    QPointer<SshTerminalSession> self(this);
    write(QStringLiteral("Initializing...") + d::kCrLf);
    std::exception_ptr failed;
    try {
        if (target_.isRemote)
            co_await connectViaJumpHost();
        else
            co_await connectDirectly();
    } catch (...) {
        failed = std::current_exception();
    }
    if (!failed || !self || disposed_) co_return;
    setConnected(false);
    const QString text = failureText(failed, target_.pass.isEmpty() ? QStringList() : QStringList{target_.pass});
    write(d::kRed + QStringLiteral("Connection Failed:") + d::kCrLf + text + d::kReset + d::kCrLf);
    if (const std::optional<SshHostKeyChange> change = hostKeyChangeOf(failed, deps_.pin)) emit hostKeyRefused(*change);
}

QCoro::Task<> SshTerminalSession::trustNewHostKeyAndRetry(QString seen) {
    QPointer<SshTerminalSession> self(this);
    // If storing the key throws, the exception goes to the caller and no new connection is tried.
    co_await trustNewHostKey(deps_.pin, seen);
    if (!self || disposed_) co_return;
    co_await start();
}

// Logs in to the router over a socket that is already connected, whether by TCP or through the
// tunnel, and leaves the session in routerClient_.
QCoro::Task<> SshTerminalSession::signIn(QString host, quint16 port, int socket) {
    QPointer<SshTerminalSession> self(this);
    SshEndpoint e;
    e.host = host;
    e.port = port;
    e.user = target_.user;
    e.password = target_.pass;
    e.pinnedHostKey = deps_.pin.kept.trimmed();
    e.socket = socket;
    routerClient_ = SshSession::create();
    // Kept to compare after the wait: closeClients() may have dropped this session meanwhile, and
    // then the pointer must not be used.
    SshSession* session = routerClient_.get();
    try {
        co_await withDeadline(clock(), kLoginWait, session->logIn(e), QStringLiteral("SSH login"));
    } catch (const TimeoutException&) {
        if (self && routerClient_.get() == session) session->abort();
        throw;
    }
    // Thrown so that the caller doesn't go on to the shell. For a disposed session nothing of it
    // is shown, as start() and connectViaJumpHost() test disposed_ before they write.
    if (!self || disposed_) throw AppException(QStringLiteral("The terminal was closed."), FailureKind::superseded);
    const QString seen = routerClient_->hostKey();
    // Reached only after a successful login, so a host that failed it gets no key recorded here.
    co_await rememberFirstHostKey(deps_.pin, seen);
}

QCoro::Task<> SshTerminalSession::connectDirectly() {
    QPointer<SshTerminalSession> self(this);
    write(QStringLiteral("Connecting to ") + target_.ip + QStringLiteral(" (Direct)...") + d::kCrLf);
    const RouterEndpoint at = endpointOf(target_.ip);
    // The local copy stays valid when closeClients() resets the member. The timeout handler sets
    // it too, since the connect may still be running after its deadline.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    connecting_ = cancelled;
    int socket = -1;
    try {
        socket = co_await withDeadline(clock(), kConnectWait, SshSession::connectSocket(at.host, at.sshPort, cancelled),
                                       QStringLiteral("TCP connect"));
    } catch (const TimeoutException&) {
        *cancelled = true;
        throw;
    }
    if (self) connecting_.reset();
    // Until signIn() takes the socket this function owns it, so it is closed here when the session
    // ended during the connect.
    if (!self || disposed_) {
        ::close(socket);
        co_return;
    }
    co_await signIn(at.host, at.sshPort, socket);
    if (!self || disposed_) co_return;
    co_await startShell();
}

// Reads the relay key once and uses it for up to kAttempts runs of jumpOnce(). Only a LegFailure
// is retried; other exceptions pass through to start().
QCoro::Task<> SshTerminalSession::connectViaJumpHost() {
    QPointer<SshTerminalSession> self(this);
    QString key;
    try {
        key = co_await SshThemeTransport::relayKey(deps_.relay);
    } catch (...) {
        if (self)
            write(d::kRed + QStringLiteral("Error loading key file: ") + d::currentFailure(target_.pass) + d::kReset +
                  d::kCrLf);
        // A missing key ends the start at once, without retries.
        co_return;
    }
    if (!self) co_return;
    for (int attempt = 1; attempt <= kAttempts && !disposed_; ++attempt) {
        // Copied out of the handler because co_await isn't allowed inside a catch block and the
        // retry pause below needs it.
        std::optional<d::LegFailure> failure;
        try {
            co_await jumpOnce(key, attempt);
            co_return;
        } catch (const d::LegFailure& f) {
            failure = f;
        }
        if (!self || disposed_) co_return;
        // Both sessions are dropped even if only the router leg failed, so the next attempt opens
        // the relay afresh.
        closeClients();
        const QString label = failure->leg == d::Leg::router ? QStringLiteral("ROUTER") : QStringLiteral("CLOUD");
        if (attempt == kAttempts) {
            write(d::kRed + QStringLiteral("[") + label + QStringLiteral(" ERROR]: ") + failure->text + d::kReset +
                  d::kCrLf);
            write(failure->leg == d::Leg::router
                      ? QStringLiteral("The VPS is reachable but the router did not answer through the tunnel. "
                                       "Open Diagnostics and check Remote Access.")
                      : QStringLiteral("The VPS did not accept the connection. Check this phone has internet, then "
                                       "try again."));
            write(d::kCrLf);
            // A router key that changed is offered as on a direct session.
            if (failure->leg == d::Leg::router) {
                if (const std::optional<SshHostKeyChange> change = hostKeyChangeOf(failure->error, deps_.pin))
                    emit hostKeyRefused(*change);
            }
            co_return;
        }
        write(d::kYellow + label + QStringLiteral(" attempt ") + QString::number(attempt) +
              QStringLiteral(" failed, retrying...") + d::kReset + d::kCrLf);
        // Waits 700 ms after the first failure and 1400 ms after the second; the third returns
        // above. Only destruction is tested after the pause, as the loop condition tests
        // disposed_.
        co_await delay(clock(), kRetryStep * attempt);
        if (!self) co_return;
    }
}

// One attempt in two guarded parts, so that the caller learns which leg failed: opening the relay
// is the cloud leg, the tunnel and the login behind it are the router leg.
QCoro::Task<> SshTerminalSession::jumpOnce(QString key, int attempt) {
    QPointer<SshTerminalSession> self(this);
    write(QStringLiteral("Connecting to Cloud") +
          (attempt > 1 ? QStringLiteral(" (attempt %1)").arg(attempt) : QString()) + QStringLiteral("..."));
    write(d::kCrLf);
    try {
        // Kept as the relay session being opened, so that closing stops its sign-in.
        auto opening = std::make_shared<SshOpening>();
        opening_ = opening;
        std::unique_ptr<SshSession> relay =
            co_await SshThemeTransport::openRelay(deps_.relay, key, kLoginWait, opening);
        if (!self) co_return;
        // Cleared only if it is still this attempt's opening; closeClients() may have reset it
        // during the wait.
        if (opening_ == opening) opening_.reset();
        jumpClient_ = std::move(relay);
    } catch (...) {
        if (self && !disposed_) opening_.reset();
        throw d::LegFailure{d::Leg::cloud, d::currentFailure(target_.pass), std::current_exception()};
    }
    write(QStringLiteral("Cloud Relay Active. ") + d::kGreen + QStringLiteral("[OK]") + d::kReset + d::kCrLf);
    // A dispose() during the opening ran before jumpClient_ was assigned, so the new relay session
    // has to be closed here.
    if (disposed_) {
        closeClients();
        co_return;
    }
    try {
        const RouterEndpoint at = endpointOf(target_.ip);
        SshSession* jump = jumpClient_.get();
        int socket = -1;
        try {
            socket = co_await withDeadline(clock(), kChannelWait, jump->forward(at.host, at.sshPort),
                                           QStringLiteral("SSH tunnel"));
        } catch (const TimeoutException&) {
            // A timed-out forward is stopped by aborting the relay session, but only while
            // jumpClient_ still holds the same one.
            if (self && jumpClient_.get() == jump) jump->abort();
            throw;
        }
        if (!self || disposed_) co_return;
        write(QStringLiteral("Tunnel socket established.") + d::kCrLf);
        co_await signIn(at.host, at.sshPort, socket);
        if (!self || disposed_) co_return;
        write(QStringLiteral("Router Authentication Successful.") + d::kCrLf);
    } catch (...) {
        throw d::LegFailure{d::Leg::router, d::currentFailure(target_.pass), std::current_exception()};
    }
    // Outside both try blocks: a shell that fails to open isn't a LegFailure, so it skips the
    // retries and is reported by start().
    co_await startShell();
}

QCoro::Task<> SshTerminalSession::startShell() {
    QPointer<SshTerminalSession> self(this);
    write(QStringLiteral("Router Authenticated. Starting Shell...\n"));
    if (disposed_) co_return;
    // Set before the request, while canSend() stays false until wired_ is set below, so no paste
    // starts before the shell can take input.
    setConnected(true);
    SshShellHooks hooks;
    hooks.context = this;
    hooks.output = [this](QByteArray bytes) {
        if (!disposed_) terminal_.feed(bytes);
    };
    hooks.ended = [this] { shellEnded(); };
    try {
        co_await routerClient_->openShell(QStringLiteral("xterm-256color"), 80, 24, hooks);
    } catch (...) {
        if (self) setConnected(false);
        throw;
    }
    if (!self || disposed_) co_return;
    // Both callbacks below capture this raw pointer; dispose() and shellEnded() remove them, and
    // dispose() does so before the session is destroyed.
    SshSession* shell = routerClient_.get();
    terminal_.onOutput = [shell](const QByteArray& bytes) { shell->writeShell(bytes); };
    resizeWire_ = QObject::connect(&terminal_, &VtermTerminal::resized, this,
                                   [shell](int columns, int rows) { shell->resizeShell(columns, rows); });
    wired_ = true;
    // The shell was requested at 80 by 24 and resizes before the wiring were not forwarded. A
    // terminal that is now 120 by 40 is therefore reported once here.
    if (terminal_.columns() != 80 || terminal_.rows() != 24) shell->resizeShell(terminal_.columns(), terminal_.rows());
    qCDebug(lcTerminal) << "[Terminal] shell open";
}

// Unwires first, even when disposed, so that typed bytes no longer go to an ended shell; the
// message and the signal follow only for a live session.
void SshTerminalSession::shellEnded() {
    wired_ = false;
    QObject::disconnect(resizeWire_);
    terminal_.onOutput = nullptr;
    if (disposed_) return;
    write(QStringLiteral("\r\n\nSession Disconnected."));
    setConnected(false);
}

} // namespace qm
