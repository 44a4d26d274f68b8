#pragma once

// The router's hotspot over HTTP. "POST /login" with the form fields
// "username" and "password" (the CHAP answer when the page offered CHAP) logs
// the user in through the hotspot and answers 302 to the status page; a
// refused login answers 200 with the login page again, its $(error) filled.
// Other GETs serve the files of the first hotspot profile's HTML directory
// from "/file", with the page variables and $(if)...$(elif)...$(else)...$(endif)
// filled in as the router does (a logged-in device's session figures from its
// "/ip/hotspot/active" row); Last-Modified equals Date. Every request is kept
// with its Host header and form fields.

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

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

// The device behind a connection's peer address.
struct SimPortalClient {
    QString mac = QStringLiteral("AA:BB:CC:00:00:01");
    QString address = QStringLiteral("10.5.50.10");
};

class SimHotspotPortal : public QObject {
    Q_OBJECT
public:
    explicit SimHotspotPortal(SimRouter& router, QObject* parent = nullptr);
    ~SimHotspotPortal() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    const QList<SimPortalRequest>& requests() const { return requests_; }
    QList<SimPortalRequest> logins() const;

    // The device of connections from `peer` (the default one otherwise).
    void setClient(const QHostAddress& peer, SimPortalClient client) { clients_.insert(peer.toString(), client); }
    // CHAP offered on the login page: $(chap-id) and $(chap-challenge) filled.
    void setChap(bool on) { chap_ = on; }
    // The router's own error for the next logins ("host is removed", ...).
    void setRouterError(std::optional<QString> text) { routerError_ = std::move(text); }
    // The clock of the Date and Last-Modified headers (the system's when unset).
    void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }
    // Runs when a login post arrives, before it is answered (a lockout writing its file).
    void setOnLogin(std::function<void(const QString& user)> onLogin) { onLogin_ = std::move(onLogin); }

    // The page variables and conditionals of `text` filled from `vars`.
    static QString fill(const QString& text, const QMap<QString, QString>& vars);
    // A byte string as the router writes it into a page: "\ooo" per byte.
    static QString escapedBytes(const QByteArray& bytes);

private:
    void onReadyRead(QTcpSocket* socket);
    SimPortalRequest answer(QTcpSocket* socket, const QByteArray& head, const QByteArray& body);
    QString directory() const;
    std::optional<QString> fileText(const QString& name) const;
    QMap<QString, QString> variables(const SimPortalClient& client, const QString& host) const;

    SimRouter& router_;
    QTcpServer* server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    QList<SimPortalRequest> requests_;
    QMap<QString, SimPortalClient> clients_;
    bool chap_ = false;
    std::optional<QString> routerError_;
    std::function<QDateTime()> now_;
    std::function<void(const QString&)> onLogin_;
    QByteArray chapId_ = QByteArray(1, '\x2a');
    QByteArray challenge_ = QByteArray::fromHex("d6c96e1f0b7a4a2e91c0335a7be4f801");
};

} // namespace qm::sim
