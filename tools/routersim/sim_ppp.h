#pragma once

// The PPP tables every router has, even before anything was added to them:
// "/ppp/secret" and "/ppp/active" answer an empty table (a count of 0)
// until a test seeds rows into them. A session removed from "/ppp/active"
// takes its "<pppoe-NAME>" row of "/interface" with it. Every SimRouter has it.

#include "tools/routersim/sim_router.h"

namespace qm::sim {

void installPppHandlers(SimRouter& router);

} // namespace qm::sim
