#pragma once

// The router's clock as a running clock: UTC of a Clock plus the router's own
// error, shown in its time zone. "/system/clock" prints and sets "date" (in the
// clock's own date form), "time", "time-zone-name", "time-zone-autodetect",
// "gmt-offset" and "dst-active"; a zone change keeps the instant. Scripts read
// the same clock. "/system/ntp/client" comes in the RouterOS 7 form ("servers",
// "status") or the RouterOS 6 form ("server-dns-names"; "servers" is refused);
// when enabled, given servers and reachable, NTP puts the clock right. A
// restart of the server (RouterSimServer::restart) stops a battery-less clock
// while the router is down, so it comes back behind.

#include "tools/routersim/sim_system.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>

namespace qm {
class Clock;
}

namespace qm::sim {

class RouterSimServer;

class SimClock {
public:
    enum class NtpForm { v6, v7 };

    // The clock of the server's router, running on the server's Clock (made on
    // first call; later calls give the same one).
    static SimClock& run(RouterSimServer& server);
    // The running clock of a router, or nullptr.
    static SimClock* of(const SimRouter& router);

    SimClock(SimRouter& router, Clock& clock);

    // The router's wall clock now, in its zone (naive, UTC spec).
    QDateTime routerTime() const;
    // Sets the wall clock in the current zone; the date form stays.
    void setRouterTime(const QDateTime& wall);
    // Router UTC minus true UTC.
    std::chrono::milliseconds error() const { return error_; }
    void setError(std::chrono::milliseconds error) { error_ = error; }

    void setDateForm(SimDateForm form) { form_ = form; }
    SimDateForm dateForm() const { return form_; }
    void setNtpForm(NtpForm form);
    NtpForm ntpForm() const { return ntpForm_; }

    // Zones: the nine offered ones, "Asia/Rangoon", "UTC" and "manual" (the
    // manual offset). An override gives a zone another offset than the
    // simulator's table (a router with an older zone table).
    void setZone(const QString& name) { zone_ = name; }
    QString zone() const;
    void setZoneOverride(const QString& name, std::chrono::seconds offset) { overrides_.insert(name, offset); }
    // The zone that autodetect lands on while it is on.
    void setAutodetectZone(const QString& name) { autodetectZone_ = name; }
    void setAutodetect(bool on) { autodetect_ = on; }
    bool autodetect() const { return autodetect_; }

    // NTP.
    void setNtpEnabled(bool on) { ntpEnabled_ = on; }
    bool ntpEnabled() const { return ntpEnabled_; }
    void setNtpServers(const QString& servers) { ntpServers_ = servers; }
    QString ntpServers() const { return ntpServers_; }
    // Whether the NTP servers answer (never asked for real).
    void setNtpReachable(bool on) { ntpReachable_ = on; }

    // Without a battery the clock stands still while the router is down.
    void setBatteryLess(bool on) { batteryLess_ = on; }
    void stopFor(std::chrono::milliseconds down);

    // Offset of a zone name, none for an unknown one.
    std::optional<std::chrono::seconds> offsetOf(const QString& name) const;

private:
    std::chrono::milliseconds offset() const;
    QDateTime trueUtc() const;
    void sync();
    SimItem clockValues();
    void writeClock(const SimItem& written, bool byCommand);
    SimItem ntpValues();
    void writeNtp(const SimItem& written);

    Clock& clock_;
    std::chrono::milliseconds error_{0};
    SimDateForm form_ = SimDateForm::v7;
    NtpForm ntpForm_ = NtpForm::v7;
    QString zone_ = QStringLiteral("Asia/Yangon");
    std::chrono::seconds manualOffset_{0};
    QHash<QString, std::chrono::seconds> overrides_;
    QString autodetectZone_ = QStringLiteral("Asia/Bangkok");
    bool autodetect_ = false;
    bool ntpEnabled_ = false;
    QString ntpServers_;
    bool ntpReachable_ = true;
    bool batteryLess_ = false;
};

} // namespace qm::sim
