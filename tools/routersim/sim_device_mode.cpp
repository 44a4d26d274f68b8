/*
 * Gives a simulated router a power switch and a running uptime, and ties device-mode changes to a
 * reboot. Both public constructors hand the private one a pair of callbacks, so powerOff and
 * powerOn work alike for a single server and for a set of address endpoints. An update request
 * waits in pending_ until powerOn writes it into the device-mode values.
 */
#include "tools/routersim/sim_device_mode.h"

#include "core/utils/clock.h"
#include "tools/routersim/sim_endpoints.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

namespace qm::sim {

// Units that are zero are left out: 788645 gives "1w2d3h4m5s", 3600 gives "1h", and 0 still gives
// "0s".
QString simUptimeText(qint64 s) {
    const qint64 w = s / 604800, d = (s % 604800) / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60, sec = s % 60;
    QString out;
    if (w) out += QStringLiteral("%1w").arg(w);
    if (d) out += QStringLiteral("%1d").arg(d);
    if (h) out += QStringLiteral("%1h").arg(h);
    if (m) out += QStringLiteral("%1m").arg(m);
    if (sec || out.isEmpty()) out += QStringLiteral("%1s").arg(sec);
    return out;
}

// The port is read once, here, so the server must already be listening on the port that powerOn is
// to reopen.
SimPowerAndDeviceMode::SimPowerAndDeviceMode(SimRouter& router, RouterSimServer& server, Clock& clock,
                                             std::chrono::seconds uptime)
    : SimPowerAndDeviceMode(
          router, clock, uptime,
          [&server] {
              server.stopListening();
              server.dropAllConnections();
          },
          [&server, port = server.port()] { return server.listen(QHostAddress::LocalHost, port); }) {}

SimPowerAndDeviceMode::SimPowerAndDeviceMode(SimRouter& router, SimAddressEndpoints& endpoints, Clock& clock,
                                             std::chrono::seconds uptime)
    : SimPowerAndDeviceMode(
          router, clock, uptime, [&endpoints] { endpoints.setPowered(false); },
          [&endpoints] {
              endpoints.setPowered(true);
              return endpoints.powered();
          }) {}

// The handlers keep `this`, so the object must live as long as the router can be sent these
// commands.
SimPowerAndDeviceMode::SimPowerAndDeviceMode(SimRouter& router, Clock& clock, std::chrono::seconds uptime,
                                             std::function<void()> switchOff, std::function<bool()> switchOn)
    : router_(router), clock_(clock), switchOff_(std::move(switchOff)), switchOn_(std::move(switchOn)),
      bootedAt_(clock.monotonic() - uptime) {
    router_.setHandler(QStringLiteral("/system/resource/print"), [this](SimRouter& r, const SimRequest& req) {
        SimItem v = r.values(QStringLiteral("/system/resource"));
        v.insert(QStringLiteral("uptime"), simUptimeText(uptimeSeconds()));
        r.setValues(QStringLiteral("/system/resource"), v);
        return r.runGeneric(req);
    });
    router_.setHandler(QStringLiteral("/system/device-mode/update"),
                       [this](SimRouter&, const SimRequest& req) -> SimReply {
                           ++updates_;
                           lastUpdate_ = req.words.mid(1);
                           if (answer_ == UpdateAnswer::refuse)
                               throw SimTrap(QStringLiteral("failure: not allowed by device-mode"));
                           // Replaces an earlier request. Even the accept answer leaves this one
                           // waiting for the next boot.
                           pending_ = lastUpdate_;
                           if (answer_ == UpdateAnswer::accept) return SimRouter::doneReply();
                           return {}; // held open until the power goes
                       });
}

qint64 SimPowerAndDeviceMode::uptimeSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonic() - bootedAt_).count();
}

void SimPowerAndDeviceMode::powerOff() {
    if (!on_) return;
    on_ = false;
    switchOff_();
}

bool SimPowerAndDeviceMode::powerOn() {
    if (on_) return true;
    if (applyOnBoot_ && !pending_.isEmpty()) {
        SimItem mode = router_.values(QStringLiteral("/system/device-mode"));
        for (const QString& w : pending_) {
            if (!w.startsWith(QLatin1Char('='))) continue;
            const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
            // "=mode=home" has its second "=" at 5: key "mode", value "home". A word without a
            // second "=" or with an empty key is skipped.
            if (eq > 1) mode.insert(w.mid(1, eq - 1), w.mid(eq + 1));
        }
        router_.setValues(QStringLiteral("/system/device-mode"), mode);
    }
    // A request that was not applied is dropped too, so it cannot take effect at a later boot.
    pending_.clear();
    bootedAt_ = clock_.monotonic();
    // If the listeners fail to open, the router stays off and a later call tries again.
    on_ = switchOn_();
    return on_;
}

} // namespace qm::sim
