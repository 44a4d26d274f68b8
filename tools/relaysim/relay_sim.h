#pragma once

#include "tools/relaysim/router_backend.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <deque>
#include <optional>

namespace qm::relaysim {

// Answers the simulator can give to "/execute-router-commands" instead of the router's.
enum class RelayFault {
    htmlBadGateway,     // 502 with an HTML error page
    invalidCredentials, // "invalid user name or password"
    hostUnreachable,    // -113
    apiRefused,         // -111
    routerTimedOut,     // -110
    connectionReset,    // -104
    brokenPipe,         // -32
    loginDidNotFinish,  // "login did not finish"
    emptyTableReply,    // the router answered "!empty"
    emptyBody,          // 200 with no body
    closeWithoutReply,  // the connection is closed without an answer
    slow,               // the normal answer, after the slow delay
};

// Reads a fault name as written on the command line ("html-502", "-113", ...).
std::optional<RelayFault> relayFaultFromName(const QString& name);

// The relay's HTTP bridge: POST "/execute-router-commands" runs one sentence on
// the router at the body's "ip"; GET "/check-tunnel?ip=" tells whether its tunnel
// is up. HTTP/1.1 with Content-Length bodies, one request per connection.
class RelaySim : public QObject {
    Q_OBJECT
public:
    explicit RelaySim(RouterBackend& backend, QObject* parent = nullptr);
    ~RelaySim() override;

    bool listen(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost);
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QString baseAddress() const;

    // Faults for the next execute requests, in order.
    void queueFault(RelayFault fault, int times = 1);
    // A fault for every execute request without a queued one; none to clear.
    void setStandingFault(std::optional<RelayFault> fault) { standing_ = fault; }
    void setSlowDelay(std::chrono::milliseconds d) { slowDelay_ = d; }
    // The tunnel check answers 502 with an error page.
    void setTunnelCheckBroken(bool broken) { tunnelBroken_ = broken; }
    // Tunnel checks get no answer at all.
    void setTunnelCheckSilent(bool silent) { tunnelSilent_ = silent; }
    // While on, nothing listens on the port: connections are refused.
    void setRefuseConnections(bool refuse);

    // Execute requests that reached the bridge (whatever it answered).
    int executeRequests() const { return int(calls_.size()); }
    const QList<BridgeCall>& calls() const { return calls_; }
    const QList<QByteArray>& executeBodies() const { return bodies_; }
    int tunnelChecks() const { return int(tunnelIps_.size()); }
    // The decoded "ip" of each tunnel check.
    const QStringList& tunnelIps() const { return tunnelIps_; }

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const QByteArray& method, const QByteArray& target, const QByteArray& body);
    void handleExecute(QTcpSocket* socket, const QByteArray& body);
    void answerExecute(QTcpSocket* socket, const BridgeCall& call, std::optional<RelayFault> fault);
    static QCoro::Task<> forward(QPointer<RelaySim> self, QPointer<QTcpSocket> socket, BridgeCall call);
    static void respond(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body);

    RouterBackend& backend_;
    QTcpServer server_;
    QHostAddress address_;
    quint16 port_ = 0;
    QHash<QTcpSocket*, QByteArray> buffers_;
    std::deque<RelayFault> queued_;
    std::optional<RelayFault> standing_;
    std::chrono::milliseconds slowDelay_{1000};
    bool tunnelBroken_ = false;
    bool tunnelSilent_ = false;
    QList<BridgeCall> calls_;
    QList<QByteArray> bodies_;
    QStringList tunnelIps_;
};

} // namespace qm::relaysim
