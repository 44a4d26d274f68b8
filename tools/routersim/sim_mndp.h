#pragma once

#include <QHostAddress>
#include <QObject>

#include <functional>

class QUdpSocket;

namespace qm::sim {

class SimRouter;

// The router's MNDP side: answers a discovery request with one announcement to
// its sender, and announces on demand. The announcement names the router's
// identity, ether1's MAC address, version, board, uptime and the address the
// responder is bound to.
class SimMndpResponder : public QObject {
    Q_OBJECT
public:
    explicit SimMndpResponder(SimRouter& router, QObject* parent = nullptr);
    ~SimMndpResponder() override;

    bool listen(const QHostAddress& address, quint16 port = 5678);
    QHostAddress address() const;
    // Sends one announcement now.
    void announce(const QHostAddress& target, quint16 port = 5678);
    QByteArray announcement() const;
    // Seconds of uptime (default: the "uptime" of "/system/resource").
    void setUptimeSource(std::function<quint32()> source) { uptime_ = std::move(source); }
    // Stops answering probes (the router went away).
    void setSilent(bool on) { silent_ = on; }
    int probesAnswered() const { return answered_; }

private:
    SimRouter& router_;
    QUdpSocket* socket_;
    std::function<quint32()> uptime_;
    bool silent_ = false;
    int answered_ = 0;
};

} // namespace qm::sim
