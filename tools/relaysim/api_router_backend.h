#pragma once

#include "tools/relaysim/router_backend.h"

#include <QHash>

#include <chrono>

namespace qm {
class Clock;
}

namespace qm::relaysim {

// Forwards each sentence over the RouterOS API to a router (such as the router
// simulator) listening at the address a tunnel address is routed to: one login
// per request, as the relay does. Failures come back in the relay's wording.
class ApiRouterBackend final : public RouterBackend {
public:
    explicit ApiRouterBackend(Clock& clock, std::chrono::milliseconds replyTimeout = std::chrono::seconds(10));

    void route(const QString& tunnelIp, const QString& host, quint16 port);

    QCoro::Task<BackendReply> execute(BridgeCall call) override;
    bool tunnelOnline(const QString& ip) const override { return routes_.contains(ip); }

private:
    struct Route {
        QString host;
        quint16 port = 0;
    };
    Clock& clock_;
    std::chrono::milliseconds replyTimeout_;
    QHash<QString, Route> routes_;
};

} // namespace qm::relaysim
