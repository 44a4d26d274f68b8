#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace qm::test {

// Plays a port-9100 printer: takes one connection and keeps every byte until
// the sender closes it.
class PortListener : public QObject {
    Q_OBJECT
public:
    PortListener() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { received += s->readAll(); });
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    received += s->readAll();
                    closed = true;
                    s->deleteLater();
                    emit finished();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

    QByteArray received;
    int connections = 0;
    bool closed = false;

signals:
    void finished();

private:
    QTcpServer server_;
};

} // namespace qm::test
