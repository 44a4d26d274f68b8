#include "tools/relaysim/api_router_backend.h"

#include "core/routeros/api_client.h"
#include "core/routeros/router_error_text.h"

#include <QJsonObject>
#include <QJsonValue>

namespace qm::relaysim {

ApiRouterBackend::ApiRouterBackend(Clock& clock, std::chrono::milliseconds replyTimeout)
    : clock_(clock), replyTimeout_(replyTimeout) {}

void ApiRouterBackend::route(const QString& tunnelIp, const QString& host, quint16 port) {
    routes_.insert(tunnelIp, Route{host, port});
}

QCoro::Task<BackendReply> ApiRouterBackend::execute(BridgeCall call) {
    const auto it = routes_.constFind(call.ip);
    if (it == routes_.constEnd())
        co_return BackendReply::failure(QStringLiteral("RosException: connect failed: -113 No route to host"));
    auto client = RouterOsApiClient::create({it->host, it->port, call.username, call.password}, clock_);
    client->setReplyTimeout(replyTimeout_);
    const bool loggedIn = co_await client->login();
    if (!loggedIn) {
        const bool connected = client->isConnected();
        client->close();
        co_return BackendReply::failure(connected
                                            ? QStringLiteral("RosException: invalid user name or password (6)")
                                            : QStringLiteral("RosException: connect failed: -111 Connection refused"));
    }
    QStringList words;
    words << call.command << call.params;
    BackendReply reply;
    try {
        const RouterRows rows = co_await client->command(std::move(words));
        QJsonArray out;
        for (const RouterRow& row : rows) out.append(QJsonObject::fromVariantMap(row));
        reply = BackendReply::rowsOf(out);
    } catch (const RouterTrapException& e) {
        reply = BackendReply::failure(QStringLiteral("RosException: ") + routerErrorSummary(e.message()));
    } catch (const std::exception& e) {
        reply = BackendReply::failure(QStringLiteral("RosException: read failed: -104 ") + QString::fromUtf8(e.what()));
    }
    client->close();
    co_return reply;
}

} // namespace qm::relaysim
