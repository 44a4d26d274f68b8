#include "tools/routersim/sim_hotspot_portal.h"

#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_router.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace qm::sim {

SimHotspotPortal::SimHotspotPortal(SimRouter& router, QObject* parent)
    : QObject(parent), router_(router), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_->nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                buffers_.remove(s);
                s->deleteLater();
            });
        }
    });
}

SimHotspotPortal::~SimHotspotPortal() = default;

bool SimHotspotPortal::listen(const QHostAddress& address, quint16 port) { return server_->listen(address, port); }
quint16 SimHotspotPortal::port() const { return server_->serverPort(); }

void SimHotspotPortal::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QByteArray head = buffer.left(end);
    qsizetype length = 0;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith("content-length:")) length = l.mid(15).trimmed().toLongLong();
    }
    if (buffer.size() < end + 4 + length) return;
    const QByteArray body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    requests_.append(answer(socket, head, body));
}

SimPortalRequest SimHotspotPortal::answer(QTcpSocket* socket, const QByteArray& head, const QByteArray& body) {
    SimPortalRequest r;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = QString::fromLatin1(first.value(0));
    r.path = QString::fromLatin1(first.value(1));
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "host")
            r.host = QString::fromLatin1(line.mid(colon + 1).trimmed());
    }
    const QUrlQuery query(QString::fromUtf8(body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) r.form.insert(key, value);

    QByteArray reply;
    if (r.method == QLatin1String("POST") && r.path == QLatin1String("/login")) {
        const QString user = r.form.value(QStringLiteral("username"));
        const auto row = router_.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), user);
        if (row && row->value(QStringLiteral("password")) == r.form.value(QStringLiteral("password"))) {
            HotspotLogin login;
            login.user = user;
            r.accepted = hotspotLogin(router_, login).accepted;
        }
    }
    if (r.accepted)
        reply = "HTTP/1.1 302 Found\r\nLocation: /status\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n";
    else
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\nConnection: keep-alive\r\n\r\n"
                "<html></html>";
    socket->write(reply);
    return r;
}

} // namespace qm::sim
