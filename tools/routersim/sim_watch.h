#pragma once

// What the watch tower reads and writes: the menus of a pass (the IPv6 menu
// only when asked for: a router without it traps "no such command"), the
// connection-tracking table whose rows grow while a pass waits, and address
// lists that refuse a second entry of the same list and address.

#include "tools/routersim/sim_router.h"

#include <cstdint>

namespace qm::sim {

struct SimWatchOptions {
    bool ipv6 = false;
    // Reply bytes every "/ip/firewall/connection" row marked "qm-sim-grow" gains at each full read.
    std::int64_t growPerRead = 0;
};

// Defines the menus a watch pass reads (empty unless already there) and installs the filters.
void defineWatchMenus(SimRouter& router, SimWatchOptions options = {});

// Adds `n` connection rows from `src` (with a port) to distinct public destinations.
void addSimConnections(SimRouter& router, int n, const QString& src, const SimItem& extra = {});

} // namespace qm::sim
