#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace qm {
class Clock;
}

namespace qm::sim {

class RouterSimServer;
class SimAddressEndpoints;
class SimRouter;

// The router's power and device-mode: "/system/resource" uptime on the clock
// since the last boot, "/system/device-mode/update" held open until the router
// is power-cycled (the requested mode is applied at the next boot), and a power
// switch that drops every session and stops the API while the router is off.
class SimPowerAndDeviceMode {
public:
    // The router has been up `uptime` when this starts.
    SimPowerAndDeviceMode(SimRouter& router, RouterSimServer& server, Clock& clock,
                          std::chrono::seconds uptime = std::chrono::hours(1));
    // The router answering on the addresses of its table: the power closes and reopens them all.
    SimPowerAndDeviceMode(SimRouter& router, SimAddressEndpoints& endpoints, Clock& clock,
                          std::chrono::seconds uptime = std::chrono::hours(1));

    void powerOff();
    // Boots: uptime 0, a requested mode applied; the API listens again on its port.
    bool powerOn();
    bool isOn() const { return on_; }
    qint64 uptimeSeconds() const;

    // How the next device-mode update is answered.
    enum class UpdateAnswer { holdUntilPowerCycle, refuse, accept };
    void setUpdateAnswer(UpdateAnswer a) { answer_ = a; }
    int updatesReceived() const { return updates_; }
    // An update is being held open now.
    bool updateHeld() const { return answer_ == UpdateAnswer::holdUntilPowerCycle && !pending_.isEmpty(); }
    const QStringList& lastUpdate() const { return lastUpdate_; }
    // A pending request that the next boot does not apply (the power went off too late).
    void setApplyOnBoot(bool on) { applyOnBoot_ = on; }

private:
    SimPowerAndDeviceMode(SimRouter& router, Clock& clock, std::chrono::seconds uptime, std::function<void()> switchOff,
                          std::function<bool()> switchOn);

    SimRouter& router_;
    Clock& clock_;
    std::function<void()> switchOff_;
    std::function<bool()> switchOn_;
    std::chrono::milliseconds bootedAt_;
    bool on_ = true;
    UpdateAnswer answer_ = UpdateAnswer::holdUntilPowerCycle;
    int updates_ = 0;
    QStringList lastUpdate_;
    QStringList pending_;
    bool applyOnBoot_ = true;
};

// "1w2d03:04:05"-style uptime text of seconds, as RouterOS prints it.
QString simUptimeText(qint64 seconds);

} // namespace qm::sim
