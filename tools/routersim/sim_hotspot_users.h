#pragma once

// What the hotspot-users screens need of the simulated router: logging a
// device in over the API ("/ip/hotspot/active/login", refused as the hotspot
// refuses a login). Schedulers on simulated time are SimSchedulers
// (sim_scheduler.h).

#include "tools/routersim/sim_router.h"

namespace qm::sim {

// "/ip/hotspot/active/login" with "=user=", "=mac-address=" and "=ip=": the
// hotspot's login (the profile's on-login script runs); a refused login traps
// with the hotspot's reason. "/ip/hotspot/user/add" and "set" refuse a profile
// or server that does not exist ("input does not match any value of profile",
// "... of server"); "default" and "all" always exist. Every SimRouter has them.
void installUserHandlers(SimRouter& router);

} // namespace qm::sim
