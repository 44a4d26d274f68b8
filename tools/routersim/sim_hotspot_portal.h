#pragma once

// The router's hotspot login page over HTTP: "POST /login" with the form
// fields "username" and "password" logs the user in (as the hotspot does) and
// answers 302 to the status page; a refused login answers 200 with the login
// page again. Every request is kept with its Host header and form fields.

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace qm::sim {

class SimRouter;

struct SimPortalRequest {
    QString method;
    QString path;
    QString host; // the Host header as sent
    QMap<QString, QString> form;
    bool accepted = false;
};

class SimHotspotPortal : public QObject {
    Q_OBJECT
public:
    explicit SimHotspotPortal(SimRouter& router, QObject* parent = nullptr);
    ~SimHotspotPortal() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    const QList<SimPortalRequest>& requests() const { return requests_; }

private:
    void onReadyRead(QTcpSocket* socket);
    SimPortalRequest answer(QTcpSocket* socket, const QByteArray& head, const QByteArray& body);

    SimRouter& router_;
    QTcpServer* server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    QList<SimPortalRequest> requests_;
};

} // namespace qm::sim
