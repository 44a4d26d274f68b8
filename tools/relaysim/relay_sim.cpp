#include "tools/relaysim/relay_sim.h"

#include "core/utils/async.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace qm::relaysim {

namespace {

const QByteArray kBadGatewayPage =
    "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n"
    "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";

QByteArray simJson(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QByteArray simBridgeError(const QString& text) {
    return simJson(QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("error"), text}});
}

QByteArray simReasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

} // namespace

std::optional<RelayFault> relayFaultFromName(const QString& name) {
    static const QHash<QString, RelayFault> names{
        {QStringLiteral("html-502"), RelayFault::htmlBadGateway},
        {QStringLiteral("invalid-credentials"), RelayFault::invalidCredentials},
        {QStringLiteral("-113"), RelayFault::hostUnreachable},
        {QStringLiteral("-111"), RelayFault::apiRefused},
        {QStringLiteral("-110"), RelayFault::routerTimedOut},
        {QStringLiteral("-104"), RelayFault::connectionReset},
        {QStringLiteral("-32"), RelayFault::brokenPipe},
        {QStringLiteral("login-did-not-finish"), RelayFault::loginDidNotFinish},
        {QStringLiteral("empty-table"), RelayFault::emptyTableReply},
        {QStringLiteral("empty-body"), RelayFault::emptyBody},
        {QStringLiteral("close"), RelayFault::closeWithoutReply},
        {QStringLiteral("slow"), RelayFault::slow},
    };
    const auto it = names.constFind(name);
    if (it == names.constEnd()) return std::nullopt;
    return *it;
}

RelaySim::RelaySim(RouterBackend& backend, QObject* parent) : QObject(parent), backend_(backend) {
    connect(&server_, &QTcpServer::newConnection, this, &RelaySim::onConnection);
}

RelaySim::~RelaySim() {
    server_.close();
    const auto sockets = buffers_.keys();
    buffers_.clear();
    for (QTcpSocket* s : sockets) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

bool RelaySim::listen(quint16 port, const QHostAddress& address) {
    address_ = address;
    if (!server_.listen(address, port)) return false;
    port_ = server_.serverPort();
    return true;
}

QString RelaySim::baseAddress() const { return QStringLiteral("http://%1:%2").arg(address_.toString()).arg(port_); }

// The bridge's error text for each fault it answers with an error reply.
static QString bridgeErrorOf(RelayFault fault) {
    switch (fault) {
    case RelayFault::invalidCredentials: return QStringLiteral("RosException: invalid user name or password (6)");
    case RelayFault::hostUnreachable: return QStringLiteral("RosException: connect failed: -113 No route to host");
    case RelayFault::apiRefused: return QStringLiteral("RosException: connect failed: -111 Connection refused");
    case RelayFault::routerTimedOut: return QStringLiteral("RosException: connect failed: -110 Connection timed out");
    case RelayFault::connectionReset: return QStringLiteral("RosException: read failed: -104 Connection reset by peer");
    case RelayFault::brokenPipe: return QStringLiteral("RosException: write failed: -32 Broken pipe");
    case RelayFault::loginDidNotFinish: return QStringLiteral("Error: login did not finish within 10 s");
    case RelayFault::emptyTableReply: return QStringLiteral("RosException: UNKNOWNREPLY: !empty");
    default: return {};
    }
}

void RelaySim::queueFault(RelayFault fault, int times) {
    for (int i = 0; i < times; ++i) queued_.push_back(fault);
}

void RelaySim::setRefuseConnections(bool refuse) {
    if (refuse) {
        server_.close();
        const auto sockets = buffers_.keys();
        buffers_.clear();
        for (QTcpSocket* s : sockets) {
            s->disconnect(this);
            s->abort();
            s->deleteLater();
        }
    } else if (!server_.isListening()) {
        server_.listen(address_, port_);
    }
}

void RelaySim::onConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        buffers_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }
}

void RelaySim::onReadable(QTcpSocket* socket) {
    auto it = buffers_.find(socket);
    if (it == buffers_.end()) return;
    it->append(socket->readAll());
    const qsizetype headEnd = it->indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    const QList<QByteArray> lines = it->left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    if (it->size() < headEnd + 4 + length) return;
    const QByteArray body = it->mid(headEnd + 4, length);
    it->clear();
    // One request per connection: stop reading this one.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    if (requestLine.size() < 2) {
        respond(socket, 400, "text/plain", "bad request");
        return;
    }
    handle(socket, requestLine[0], requestLine[1], body);
}

void RelaySim::handle(QTcpSocket* socket, const QByteArray& method, const QByteArray& target, const QByteArray& body) {
    const QUrl url(QStringLiteral("http://relay") + QString::fromLatin1(target));
    if (method == "POST" && url.path() == QLatin1String("/execute-router-commands")) {
        handleExecute(socket, body);
        return;
    }
    if (method == "GET" && url.path() == QLatin1String("/check-tunnel")) {
        const QString ip = QUrlQuery(url).queryItemValue(QStringLiteral("ip"), QUrl::FullyDecoded);
        tunnelIps_.append(ip);
        if (tunnelSilent_) return;
        if (tunnelBroken_) {
            respond(socket, 502, "text/html", kBadGatewayPage);
            return;
        }
        respond(socket, 200, "application/json",
                simJson(QJsonObject{{QStringLiteral("online"), backend_.tunnelOnline(ip)}}));
        return;
    }
    respond(socket, 404, "text/plain", "not found");
}

void RelaySim::handleExecute(QTcpSocket* socket, const QByteArray& body) {
    bodies_.append(body);
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    BridgeCall call;
    call.ip = o.value(QStringLiteral("ip")).toString();
    call.username = o.value(QStringLiteral("username")).toString();
    call.password = o.value(QStringLiteral("password")).toString();
    call.command = o.value(QStringLiteral("command")).toString();
    for (const QJsonValue& p : o.value(QStringLiteral("params")).toArray()) call.params.append(p.toString());
    calls_.append(call);

    std::optional<RelayFault> fault = standing_;
    if (!queued_.empty()) {
        fault = queued_.front();
        queued_.pop_front();
    }
    if (fault == RelayFault::slow) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(slowDelay_, this, [this, guard, call] {
            if (guard && guard->state() == QAbstractSocket::ConnectedState) answerExecute(guard, call, std::nullopt);
        });
        return;
    }
    answerExecute(socket, call, fault);
}

void RelaySim::answerExecute(QTcpSocket* socket, const BridgeCall& call, std::optional<RelayFault> fault) {
    if (!fault) {
        if (call.command.isEmpty()) {
            respond(socket, 400, "application/json", simBridgeError(QStringLiteral("No command given")));
            return;
        }
        qm::detach(forward(QPointer<RelaySim>(this), QPointer<QTcpSocket>(socket), call), QStringLiteral("RELAYSIM"));
        return;
    }
    switch (*fault) {
    case RelayFault::htmlBadGateway: respond(socket, 502, "text/html", kBadGatewayPage); return;
    case RelayFault::invalidCredentials:
    case RelayFault::hostUnreachable:
    case RelayFault::apiRefused:
    case RelayFault::routerTimedOut:
    case RelayFault::connectionReset:
    case RelayFault::brokenPipe:
    case RelayFault::loginDidNotFinish:
    case RelayFault::emptyTableReply:
        respond(socket, 200, "application/json", simBridgeError(bridgeErrorOf(*fault)));
        return;
    case RelayFault::emptyBody: respond(socket, 200, "application/json", QByteArray()); return;
    case RelayFault::closeWithoutReply:
        buffers_.remove(socket);
        socket->disconnectFromHost();
        return;
    case RelayFault::slow: break;
    }
    answerExecute(socket, call, std::nullopt);
}

QCoro::Task<> RelaySim::forward(QPointer<RelaySim> self, QPointer<QTcpSocket> socket, BridgeCall call) {
    RouterBackend* backend = &self->backend_;
    const BackendReply reply = co_await backend->execute(std::move(call));
    if (!self || !socket || socket->state() != QAbstractSocket::ConnectedState) co_return;
    QJsonObject answer;
    if (reply.ok) {
        answer.insert(QStringLiteral("success"), true);
        answer.insert(QStringLiteral("result"), reply.rows);
    } else {
        answer.insert(QStringLiteral("success"), false);
        answer.insert(QStringLiteral("error"), reply.error);
    }
    respond(socket, 200, "application/json", simJson(answer));
}

void RelaySim::respond(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + simReasonOf(status) + "\r\n";
    head += "Content-Type: " + contentType + (contentType.startsWith("text/") ? "; charset=utf-8" : "") + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

} // namespace qm::relaysim
