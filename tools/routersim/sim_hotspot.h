#pragma once

// The simulated router's hotspot: a login adds the active session and runs the
// user's profile on-login script with $user, $address, $"mac-address" and
// $interface, as RouterOS does; sessions gain uptime and bytes and end at the
// user's limits; the router clock reads in the v6 ("jan/05/2026") or v7
// ("2026-01-05") date form. "/ping" is answered by a setting (never sent) and
// "/tool/fetch" is recorded (never sent).

#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_system.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace qm::sim {

// The router clock as naive wall-clock fields (UTC spec); invalid when unset or unreadable.
QDateTime routerClock(const SimRouter& router);
// Moves the clock on, keeping its date form.
void advanceRouterClock(SimRouter& router, qint64 seconds);

struct HotspotLogin {
    QString user;
    QString address = QStringLiteral("10.5.50.10");
    QString macAddress = QStringLiteral("AA:BB:CC:00:00:01");
    QString interface = QStringLiteral("bridge-hotspot");
    QString server = QStringLiteral("hotspot1");
};

struct HotspotLoginResult {
    bool accepted = false;
    // Why the router refused the login (empty when accepted).
    QString refusal;
    // The new "/ip/hotspot/active" row.
    QString activeId;
    // The on-login script's failure, when it stopped.
    std::optional<ScriptError> scriptError;
    // The script's log lines (also kept in "/log").
    QList<RosLogLine> log;
};

// Logs a user in: refused for an unknown or disabled user, a bound MAC that
// differs, a reached limit or no session left (shared-users); otherwise the
// session is added and the profile's on-login script runs.
HotspotLoginResult hotspotLogin(SimRouter& router, const HotspotLogin& login);
// Adds uptime and bytes to the user's sessions and to the user; a session that
// reaches the user's data or uptime limit ends. True while a session is active.
bool advanceHotspotSession(SimRouter& router, const QString& user, qint64 seconds, qint64 bytesIn = 0,
                           qint64 bytesOut = 0);
void hotspotLogout(SimRouter& router, const QString& user);
// A restart: every session ends; tables, files and the clock stay.
void restartRouter(SimRouter& router);

// Whether "/ping" gets an answer (it does unless set otherwise).
void setPingAnswers(SimRouter& router, bool answers);
// The "/tool/fetch" requests seen, in order (each with its "url" and the other arguments).
QList<SimItem> fetchRequests(const SimRouter& router);

// The "/ping" and "/tool/fetch" handlers every SimRouter has.
void installHotspotHandlers(SimRouter& router);

// "1h2m3s" as RouterOS 7 prints durations ("0s" for none).
QString simDurationText(qint64 seconds);
// Seconds of a duration text in either print form; 0 when unreadable.
qint64 simDurationSeconds(const QString& text);

} // namespace qm::sim
