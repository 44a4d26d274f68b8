#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QString>
#include <QStringList>

namespace qm::relaysim {

// One sentence the bridge was asked to run.
struct BridgeCall {
    QString ip;
    QString username;
    QString password;
    QString command;
    QStringList params;
};

// What the router side gave: rows, or the bridge's error text.
struct BackendReply {
    bool ok = false;
    QJsonArray rows;
    QString error;

    static BackendReply rowsOf(QJsonArray r) { return {true, std::move(r), {}}; }
    static BackendReply failure(QString e) { return {false, {}, std::move(e)}; }
};

// The routers behind the relay, by tunnel address.
class RouterBackend {
public:
    virtual ~RouterBackend() = default;
    virtual QCoro::Task<BackendReply> execute(BridgeCall call) = 0;
    virtual bool tunnelOnline(const QString& ip) const = 0;
};

} // namespace qm::relaysim
