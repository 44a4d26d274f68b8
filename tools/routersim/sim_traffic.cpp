#include "tools/routersim/sim_traffic.h"

#include "core/utils/clock.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <algorithm>
#include <memory>

namespace qm::sim {

namespace sim_traffic_detail {
namespace {

const QString kExtension = QStringLiteral("traffic");
const QString kInterfaces = QStringLiteral("/interface");

} // namespace
} // namespace sim_traffic_detail

SimTraffic& SimTraffic::run(RouterSimServer& server) {
    SimRouter& router = server.router();
    if (auto made = std::static_pointer_cast<SimTraffic>(router.extension(sim_traffic_detail::kExtension)))
        return *made;
    auto made = std::make_shared<SimTraffic>(server);
    router.setExtension(sim_traffic_detail::kExtension, made);
    return *made;
}

SimTraffic::SimTraffic(RouterSimServer& server) : server_(server), since_(server.clock().monotonic()) {
    server_.addRestartListener([this](std::chrono::milliseconds down) { since_ = server_.clock().monotonic() + down; });
    server_.router().addFilter([this](SimRouter&, const SimRequest& req, const std::function<SimReply()>& next) {
        if (req.path == sim_traffic_detail::kInterfaces && req.verb == QLatin1String("print")) writeCounters();
        return next();
    });
}

void SimTraffic::setRate(const QString& iface, std::int64_t rxPerSecond, std::int64_t txPerSecond) {
    rates_.insert(iface, Rate{rxPerSecond, txPerSecond});
}

void SimTraffic::addStandaloneRates() {
    // A few customers: about 2 Mbit/s down and 0.25 Mbit/s up over the uplink.
    setRate(QStringLiteral("ether1"), 250'000, 30'000);
    // The Wi-Fi and the bridge send the customers what the uplink received.
    setRate(QStringLiteral("wifi1"), 30'000, 250'000);
    setRate(QStringLiteral("bridge-hotspot"), 30'000, 250'000);
}

std::pair<std::int64_t, std::int64_t> SimTraffic::counters(const QString& iface) const {
    const auto it = rates_.constFind(iface);
    if (it == rates_.constEnd()) return {0, 0};
    const std::int64_t ms = std::max<std::int64_t>(0, (server_.clock().monotonic() - since_).count());
    return {it->rx * ms / 1000, it->tx * ms / 1000};
}

void SimTraffic::writeCounters() {
    SimRouter& router = server_.router();
    for (const SimItem& item : router.items(sim_traffic_detail::kInterfaces)) {
        const QString name = item.value(QStringLiteral("name"));
        if (!rates_.contains(name)) continue;
        const auto [rx, tx] = counters(name);
        router.updateItem(
            sim_traffic_detail::kInterfaces, item.value(QStringLiteral(".id")),
            {{QStringLiteral("rx-byte"), QString::number(rx)}, {QStringLiteral("tx-byte"), QString::number(tx)}});
    }
}

} // namespace qm::sim
