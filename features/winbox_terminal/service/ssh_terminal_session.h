#pragma once

#include "core/services/ssh/ssh_host_key_pin.h"
#include "core/services/ssh/ssh_theme_transport.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

namespace qm {

class Clock;
class SshSession;
class VtermTerminal;

// Where the terminal goes: the router's address (its tunnel address when used
// through the relay) and its login.
struct SshTerminalTarget {
    QString ip;
    quint16 port = 22;
    QString user;
    QString pass;
    bool isRemote = false;
};

struct SshTerminalDeps {
    Clock* clock = nullptr;
    // The relay's account and key, and where router addresses are reached.
    ThemeTransportSeams relay;
    // The router's recorded host key.
    RouterHostKeyPin pin;
};

// An interactive shell on a router, directly or through the relay's SSH
// account, written into the terminal with its status lines.
class SshTerminalSession : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kConnectWait{10};
    static constexpr std::chrono::seconds kLoginWait{15};
    static constexpr std::chrono::seconds kChannelWait{15};
    static constexpr std::chrono::milliseconds kRetryStep{700};
    static constexpr int kAttempts = 3;

    SshTerminalSession(SshTerminalTarget target, VtermTerminal& terminal, SshTerminalDeps deps,
                       QObject* parent = nullptr);
    ~SshTerminalSession() override;

    // Connects and opens the shell; returns once the shell is open or the
    // attempts ended (their failure is written into the terminal).
    QCoro::Task<> start();
    // True from the shell's request until its end.
    bool connected() const { return connected_; }
    // A shell is connected and the terminal's output reaches it.
    bool canSend() const { return connected_ && wired_; }
    // Ends both sessions; nothing more is written.
    void dispose();
    bool disposed() const { return disposed_; }
    // Keeps the router's new key through the pin (its failure is thrown) and starts again.
    QCoro::Task<> trustNewHostKeyAndRetry(QString seen);

signals:
    void connectedChanged(bool connected);
    // The start was refused because the router's key differs from the kept one.
    void hostKeyRefused(const qm::SshHostKeyChange& change);

private:
    QCoro::Task<> connectDirectly();
    QCoro::Task<> connectViaJumpHost();
    QCoro::Task<> jumpOnce(QString key, int attempt);
    QCoro::Task<> startShell();
    QCoro::Task<> signIn(QString host, quint16 port, int socket);
    void closeClients();
    void setConnected(bool on);
    void shellEnded();
    void write(const QString& text);
    Clock& clock() const;
    RouterEndpoint endpointOf(const QString& address) const;

    SshTerminalTarget target_;
    VtermTerminal& terminal_;
    SshTerminalDeps deps_;
    std::unique_ptr<SshSession> jumpClient_;
    std::unique_ptr<SshSession> routerClient_;
    // What is under way before a session exists: the relay's opening, a TCP connect.
    std::shared_ptr<SshOpening> opening_;
    std::shared_ptr<std::atomic<bool>> connecting_;
    bool connected_ = false;
    bool wired_ = false;
    bool disposed_ = false;
    QMetaObject::Connection resizeWire_;
};

} // namespace qm
