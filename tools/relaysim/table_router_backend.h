#pragma once

#include "tools/relaysim/router_backend.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>

namespace qm::relaysim {

// Routers kept as in-memory tables: "<menu>/print" (with "?name=value" queries,
// "=.proplist=" and "=count-only="), "add", "set", "remove"; other commands
// answer no rows. Error texts follow the relay's API library.
class TableRouterBackend final : public RouterBackend {
public:
    struct Router {
        QString username;
        QString password;
        bool online = true;
        // Older RouterOS: an empty table answers "!empty", which the relay reports as an error.
        bool emptyAsUnknownReply = false;
        QMap<QString, QList<QJsonObject>> tables;
        int nextId = 1;
    };

    Router& addRouter(const QString& ip, const QString& username, const QString& password);
    Router* router(const QString& ip);
    // Adds a row to a menu (such as "/interface"), giving it an ".id" when it has none.
    QString addRow(const QString& ip, const QString& menu, QJsonObject row);
    QList<QJsonObject> rows(const QString& ip, const QString& menu) const;

    QCoro::Task<BackendReply> execute(BridgeCall call) override;
    // The same, at once.
    BackendReply run(const BridgeCall& call);
    bool tunnelOnline(const QString& ip) const override;

private:
    QHash<QString, Router> routers_;
};

} // namespace qm::relaysim
