#pragma once

#include "core/services/ssh/ssh_theme_transport.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class SshSession;

enum class ForwardStatus { idle, connecting, connected, failed };

// Which part of the path failed: this computer to the relay (with its login),
// or the relay to the router's WinBox port.
enum class ForwardLeg { cloud, router };

struct ForwardFailure {
    ForwardLeg leg = ForwardLeg::cloud;
    QString error;
    // "CLOUD: ..." or "ROUTER: ...".
    QString text() const;
};

// One router's forward, as the panel reads it.
struct WinboxForward {
    QString tunnelIp;
    ForwardStatus status = ForwardStatus::idle;
    std::optional<ForwardFailure> failure;
    std::optional<quint16> localPort;
};

struct WinboxForwardDeps {
    Clock* clock = nullptr;
    // The relay's account and key, and where a tunnel address is reached.
    ThemeTransportSeams relay;
    // The listener's port when it is free, and the router's WinBox port.
    quint16 preferredPort = 8291;
    quint16 winboxPort = 8291;
};

// Carries a router's WinBox port, through the relay's SSH account, to a port
// on 127.0.0.1: one forward per router, each with its relay session.
class WinboxForwardService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kChannelWait{15};
    static constexpr std::chrono::seconds kLoginWait{15};
    static constexpr std::chrono::milliseconds kRetryStep{700};
    static constexpr int kProbes = 3;

    explicit WinboxForwardService(WinboxForwardDeps deps, QObject* parent = nullptr);
    ~WinboxForwardService() override;

    // Ends when the forward is connected or failed; never throws.
    QCoro::Task<> open(QString routerId, QString tunnelIp);
    QCoro::Task<> close(QString routerId);
    const WinboxForward* forwardFor(const QString& routerId) const;
    // Ends every forward; no notification follows.
    void dispose();
    bool disposed() const { return disposed_; }
    // Connections carried for the router at the moment.
    int openConnections(const QString& routerId) const;

signals:
    void changed();

private:
    struct Entry;
    void notify();
    void teardown(Entry& entry);
    void relayEnded(std::shared_ptr<Entry> entry);
    Clock& clock() const;

    WinboxForwardDeps deps_;
    QHash<QString, std::shared_ptr<Entry>> forwards_;
    bool disposed_ = false;
};

} // namespace qm
