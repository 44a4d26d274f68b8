#pragma once

// A hotspot login on a running simulator: the simulator answers the sim-only
// command "/sim/hotspot/login" (=user=, =address=, =mac-address=,
// =interface=) by logging the user in as a client of its hotspot would, and
// `remoteHotspotLogin` sends it over the API.

#include "tools/routersim/sim_hotspot.h"

#include <QHostAddress>
#include <QString>

namespace qm::sim {

class SimRouter;

inline constexpr const char* kSimHotspotLoginCommand = "/sim/hotspot/login";

// The command on `router`: one "!re" per line the on-login script logged
// (=level=, =message=), then "!done"; a refused login is a trap with the
// router's reason, a script that stopped a trap "on-login stopped at L:C: ...".
void installSimHotspotLoginCommand(SimRouter& router);

// One sentence sent to a simulator's API after logging in, and its reply.
struct RemoteApiAnswer {
    bool ok = false;
    // The trap's message, or why the simulator could not be reached.
    QString error;
    QList<QStringList> sentences;
};
RemoteApiAnswer simApiCall(const QHostAddress& host, quint16 port, const QString& apiUser, const QString& apiPassword,
                           const QStringList& words, int timeoutMs = 10'000);

struct RemoteLoginAnswer {
    bool ok = false;
    // The refusal, the script's failure or why the simulator could not be reached.
    QString error;
    QList<RosLogLine> log;
};

// Logs in to the simulator's API at `host`:`port` as `apiUser` and sends the
// command; waits at most `timeoutMs` for each step.
RemoteLoginAnswer remoteHotspotLogin(const QHostAddress& host, quint16 port, const QString& apiUser,
                                     const QString& apiPassword, const HotspotLogin& login, int timeoutMs = 10'000);

} // namespace qm::sim
