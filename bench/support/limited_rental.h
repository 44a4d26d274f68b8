/*
 * Seeds a simulated router's firewall with the rows of one rental, so a benchmark starts with them
 * in place. Both drop rules go to the filter menu and both counters to mangle, and what marks them
 * as one rental is the comment each row carries, built by the port-limit helpers from the same
 * interface name.
 */
#pragma once

// A limited rental as the router holds it: the stamped drop rule and its twin
// (disabled), and the two byte counters, for `iface` (10 GiB, until 2027).
// Needs qm_routersim linked.

#include "core/scripts/port_limit_script.h"
#include "tools/routersim/sim_router.h"

namespace qm::bench {

// `usedBytes` reaches the router only through the stamp in the first rule's comment; the counters
// below hold a fixed 12345 whatever it is.
inline void addLimitedRental(sim::SimRouter& router, const QString& iface, std::int64_t usedBytes) {
    PortLimitStamp s;
    // 10,737,418,240 bytes; the LL matters, since the shift would overflow a 32-bit int.
    s.limBytes = 10LL << 30;
    s.usedBytes = usedBytes;
    s.untilNum = 20270101000000LL;
    router.addItem(QStringLiteral("/ip/firewall/filter"),
                   {{QStringLiteral("chain"), QStringLiteral("forward")},
                    {QStringLiteral("in-interface"), iface},
                    {QStringLiteral("action"), QStringLiteral("drop")},
                    {QStringLiteral("disabled"), QStringLiteral("true")},
                    {QStringLiteral("comment"), portLimitStateComment(iface, s)}});
    router.addItem(QStringLiteral("/ip/firewall/filter"), {{QStringLiteral("chain"), QStringLiteral("forward")},
                                                           {QStringLiteral("out-interface"), iface},
                                                           {QStringLiteral("action"), QStringLiteral("drop")},
                                                           {QStringLiteral("disabled"), QStringLiteral("true")},
                                                           {QStringLiteral("comment"), portLimitTwinComment(iface)}});
    // Directions are the client's: what it downloads leaves the router by `iface`, so that counter
    // matches out-interface.
    for (const auto d : {PortLimitDirection::down, PortLimitDirection::up})
        router.addItem(
            QStringLiteral("/ip/firewall/mangle"),
            {{QStringLiteral("chain"), QStringLiteral("forward")},
             {d == PortLimitDirection::down ? QStringLiteral("out-interface") : QStringLiteral("in-interface"), iface},
             {QStringLiteral("action"), QStringLiteral("passthrough")},
             {QStringLiteral("bytes"), QStringLiteral("12345")},
             {QStringLiteral("comment"), portLimitCounterComment(iface, d)}});
}

} // namespace qm::bench
