#pragma once

// Interface byte counters that grow on the server's clock: each interface at a
// rate of its own in bytes per second, read by the "/interface" prints
// ("rx-byte", "tx-byte"), zero again after a restart of the router.

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <utility>

namespace qm::sim {

class RouterSimServer;

class SimTraffic {
public:
    // The counters of the server's router (made on first call; later calls give the same one).
    static SimTraffic& run(RouterSimServer& server);

    explicit SimTraffic(RouterSimServer& server);
    void setRate(const QString& iface, std::int64_t rxPerSecond, std::int64_t txPerSecond);
    // The standalone program's steady use: the uplink (ether1), the Wi-Fi
    // (wifi1) and the hotspot bridge that basic set-up makes.
    void addStandaloneRates();
    // Received and sent bytes of an interface now.
    std::pair<std::int64_t, std::int64_t> counters(const QString& iface) const;

private:
    struct Rate {
        std::int64_t rx = 0;
        std::int64_t tx = 0;
    };
    void writeCounters();

    RouterSimServer& server_;
    QHash<QString, Rate> rates_;
    // Monotonic time from which the counters count (the end of the last restart).
    std::chrono::milliseconds since_{0};
};

} // namespace qm::sim
