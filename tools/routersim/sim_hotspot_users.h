#pragma once

// What the hotspot-users screens need of the simulated router: logging a
// device in over the API ("/ip/hotspot/active/login", refused as the hotspot
// refuses a login) and schedulers that run their on-event on simulated time.

#include "tools/routersim/sim_router.h"

namespace qm::sim {

// "/ip/hotspot/active/login" with "=user=", "=mac-address=" and "=ip=": the
// hotspot's login (the profile's on-login script runs); a refused login traps
// with the hotspot's reason. Every SimRouter has it.
void installUserHandlers(SimRouter& router);

// Moves the router clock on by `seconds`, running the on-event of every enabled
// "/system/scheduler" row each time its interval has passed (counted from the
// first call that sees it, as a router counts from the scheduler's start).
// Gives the number of runs.
int advanceSchedulers(SimRouter& router, qint64 seconds);

} // namespace qm::sim
