/*
 * Keeps one set of API, SSH and HTTP listeners for each enabled address of the router's address
 * table. A router filter notices commands that may change the table and queues a sync, which
 * compares the table with sites_, closes what is gone and opens what is new. The power switch and
 * the API port go through the same sync, and the lookups read sites_.
 */
#include "tools/routersim/sim_endpoints.h"

#include "tools/routersim/sim_hotspot_portal.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_ssh.h"

#include <QSet>
#include <QTimer>

namespace qm::sim {

namespace sim_endpoints_detail {
namespace {

const QString kAddresses = QStringLiteral("/ip/address");

QString hostPart(const QString& address) { return address.section(QLatin1Char('/'), 0, 0).trimmed(); }

} // namespace
} // namespace sim_endpoints_detail

using namespace sim_endpoints_detail;

struct SimAddressEndpoints::Site {
    QHostAddress host;
    std::unique_ptr<RouterSimServer> api;
    std::unique_ptr<SimSshServer> ssh;
    std::unique_ptr<SimHotspotPortal> http;
};

// The filter runs the command first, so the sync reads the changed table; a command that throws
// queues nothing.
SimAddressEndpoints::SimAddressEndpoints(SimRouter& router, Clock& clock,
                                         std::function<void(RouterSimServer&)> configure, QObject* parent)
    : QObject(parent), router_(router), clock_(clock), configure_(std::move(configure)) {
    filterId_ = router_.addFilter([this](SimRouter&, const SimRequest& req, const std::function<SimReply()>& next) {
        SimReply reply = next();
        if (req.path == kAddresses && req.verb != QLatin1String("print") && req.verb != QLatin1String("getall"))
            queueSync();
        return reply;
    });
    sync();
}

// The filter calls into this object, so it must go before the members do.
SimAddressEndpoints::~SimAddressEndpoints() { router_.removeFilter(filterId_); }

void SimAddressEndpoints::queueSync() {
    // A session may be removing the address it came in on: close it after its reply.
    if (syncQueued_) return;
    syncQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the sync, so a change made during it can queue another.
        syncQueued_ = false;
        sync();
    });
}

void SimAddressEndpoints::sync() {
    QSet<QString> wanted;
    // With the power off nothing is wanted, so the loop below closes every site. Rows with the
    // same host but different prefixes share one site.
    if (powered_ && router_.hasMenu(kAddresses))
        for (const SimItem& row : router_.items(kAddresses))
            if (row.value(QStringLiteral("disabled")) != QLatin1String("true") &&
                !hostPart(row.value(QStringLiteral("address"))).isEmpty())
                wanted.insert(hostPart(row.value(QStringLiteral("address"))));
    for (auto it = sites_.begin(); it != sites_.end();)
        it = wanted.contains(it->first) ? std::next(it) : sites_.erase(it);
    for (const QString& address : wanted) {
        if (sites_.count(address)) continue;
        auto site = std::make_unique<Site>();
        for (int tries = 0; tries < 200 && !site->api; ++tries) {
            const QHostAddress host(QStringLiteral("127.0.0.%1").arg(20 + nextHost_));
            nextHost_ = (nextHost_ + 1) % 200;
            auto api = std::make_unique<RouterSimServer>(router_, clock_);
            auto ssh = std::make_unique<SimSshServer>(router_);
            auto http = std::make_unique<SimHotspotPortal>(router_);
            if (!api->listen(host, apiPort_) || !ssh->listen(host) || !http->listen(host)) continue;
            if (configure_) configure_(*api);
            site->host = host;
            site->api = std::move(api);
            site->ssh = std::move(ssh);
            site->http = std::move(http);
        }
        // An address that got no host is left out, and the next sync tries it again.
        if (site->api) sites_.emplace(address, std::move(site));
    }
}

void SimAddressEndpoints::setApiPort(quint16 port) {
    apiPort_ = port;
    // Sync leaves open sites alone, so they must be cleared for the new port to take effect.
    sites_.clear();
    sync();
}

void SimAddressEndpoints::setPowered(bool on) {
    powered_ = on;
    sync();
}

std::optional<SimAddressEndpoints::Endpoint> SimAddressEndpoints::endpointOf(const QString& address) const {
    const auto it = sites_.find(hostPart(address));
    if (it == sites_.end()) return std::nullopt;
    const Site& s = *it->second;
    return Endpoint{s.host, s.api->port(), s.ssh->port(), s.http->port()};
}

QStringList SimAddressEndpoints::addresses() const {
    QStringList out;
    for (const auto& [address, site] : sites_) out << address;
    return out;
}

// The site keeps ownership: the pointer is dead once the address goes, the power is cut or
// setApiPort reopens the sites.
RouterSimServer* SimAddressEndpoints::apiServer(const QString& address) const {
    const auto it = sites_.find(hostPart(address));
    return it == sites_.end() ? nullptr : it->second->api.get();
}

SimSshServer* SimAddressEndpoints::sshServer(const QString& address) const {
    const auto it = sites_.find(hostPart(address));
    return it == sites_.end() ? nullptr : it->second->ssh.get();
}

SimHotspotPortal* SimAddressEndpoints::hotspotPortal(const QString& address) const {
    const auto it = sites_.find(hostPart(address));
    return it == sites_.end() ? nullptr : it->second->http.get();
}

} // namespace qm::sim
