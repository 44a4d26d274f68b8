#pragma once

#include "tools/routersim/sim_router.h"

namespace qm::sim {

// Route rows as each RouterOS version prints them. Version 7 rows carry
// "immediate-gw" ("192.168.1.1%ether1"); version 6 rows have none and say the
// interface in "gateway-status" ("192.168.1.1 reachable via  ether1", or
// "pppoe-out1 reachable" for an interface gateway).
struct SimRoute {
    QString dst = QStringLiteral("0.0.0.0/0");
    QString gateway;   // an address or an interface name
    QString interface; // the interface the gateway is reached through; empty: not known to the row
    bool active = true;
    int version = 7;
};

SimItem simRouteRow(const SimRoute& route);
QString addSimRoute(SimRouter& router, const SimRoute& route);

} // namespace qm::sim
