/*
 * Gives dashboard tests one call that puts a fixed resource reading on the simulated router, so
 * that the figures they compare against do not move.
 */
#pragma once

// A simulated router's /system/resource with every health figure filled.

#include "tools/routersim/sim_router.h"

namespace qm::test {

inline void seedHealthyResource(sim::SimRouter& router) {
    // 67108864 of 268435456 bytes is 64 MiB of 256 MiB: a quarter free.
    router.setValues(QStringLiteral("/system/resource"), {{"cpu-load", "12"},
                                                          {"free-memory", "67108864"},
                                                          {"total-memory", "268435456"},
                                                          {"uptime", "3h2m1s"},
                                                          {"version", "7.16.2 (stable)"},
                                                          {"board-name", "hAP ac2"}});
}

} // namespace qm::test
