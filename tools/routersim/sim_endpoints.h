#pragma once

// The router on the addresses of its "/ip/address" table: each enabled address
// (cut at "/") gets a loopback stand-in, 127.0.0.x, on which the router's API,
// SSH and hotspot HTTP listen on ports the system picks. An address removed or
// disabled closes its listeners and the sessions that came in on it; an added
// one gets its own. Tests map the addresses a flow dials through endpointOf.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qm {
class Clock;
}

namespace qm::sim {

class RouterSimServer;
class SimHotspotPortal;
class SimRouter;
class SimSshServer;

class SimAddressEndpoints : public QObject {
    Q_OBJECT
public:
    struct Endpoint {
        QHostAddress host;
        quint16 apiPort = 0;
        quint16 sshPort = 0;
        quint16 httpPort = 0;
    };
    // `configure` sets up each address's API server (credentials, login mode).
    SimAddressEndpoints(SimRouter& router, Clock& clock, std::function<void(RouterSimServer&)> configure = {},
                        QObject* parent = nullptr);
    ~SimAddressEndpoints() override;

    // Where the router answers on `address` ("192.168.88.1" or "192.168.88.1/24"); none when it holds no such address.
    std::optional<Endpoint> endpointOf(const QString& address) const;
    QStringList addresses() const;
    RouterSimServer* apiServer(const QString& address) const;
    SimSshServer* sshServer(const QString& address) const;
    SimHotspotPortal* hotspotPortal(const QString& address) const;
    // Reads the table again; done by itself after every command that touches it.
    void sync();
    // Every address's API listens on `port` (0: a port the system picks), as a
    // router's API does on each of its addresses; reopens the addresses.
    void setApiPort(quint16 port);
    // The router's power: off closes every address and its sessions, on opens
    // the addresses of the table again (each on a new stand-in).
    void setPowered(bool on);
    bool powered() const { return powered_; }

private:
    struct Site;
    void queueSync();

    SimRouter& router_;
    Clock& clock_;
    std::function<void(RouterSimServer&)> configure_;
    std::map<QString, std::unique_ptr<Site>> sites_;
    int filterId_ = 0;
    int nextHost_ = 0;
    quint16 apiPort_ = 0;
    bool syncQueued_ = false;
    bool powered_ = true;
};

} // namespace qm::sim
