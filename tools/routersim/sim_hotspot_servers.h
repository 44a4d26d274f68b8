#pragma once

// What an extra hotspot needs of the simulated router: RouterOS's refusals of
// the writes that make one (a missing bridge, interface, pool or profile; a
// VLAN id taken on its parent; a second DHCP server or hotspot on one
// interface), and which hotspot server a login on an interface lands on.

#include "tools/routersim/sim_router.h"

#include <optional>

namespace qm::sim {

// Adds the refusals (a filter) and the tables' defaults ("dynamic" and
// "disabled" false) to menus not yet defined.
void installHotspotServerRules(SimRouter& router);

// The name of the "/ip/hotspot" server on the interface, when there is one.
std::optional<QString> hotspotServerOn(const SimRouter& router, const QString& interface);

// "/ping" answered as RouterOS 7 does: one row per echo ("seq", "sent",
// "received" so far, "packet-loss"), the last one holding the totals; every
// echo is answered unless `answers` is false. Nothing is sent.
void installPingRows(SimRouter& router, bool answers = true);

} // namespace qm::sim
