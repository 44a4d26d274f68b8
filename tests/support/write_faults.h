#pragma once

// The three ways a router fails a write in the fault tables: the reply lost
// after the write landed, the reply late past any deadline, and a 30 s restart.

#include "tools/routersim/sim_server.h"

#include <QString>

#include <chrono>

namespace qm::test {

enum class WriteFault { lost, late, restart };

inline const char* writeFaultName(WriteFault fault) {
    switch (fault) {
    case WriteFault::lost: return "lost";
    case WriteFault::late: return "late";
    case WriteFault::restart: return "restart";
    }
    return "?";
}

// The simulator's fault at the `after`-th sentence `command` (0: the first).
inline sim::SimFault simFaultAt(const QString& command, int after, WriteFault fault) {
    using namespace std::chrono_literals;
    sim::SimFault f;
    f.command = command;
    f.after = after;
    switch (fault) {
    case WriteFault::lost:
        f.kind = sim::SimFault::Kind::DropAfter; // applied, then the connection goes before the reply
        break;
    case WriteFault::late:
        f.kind = sim::SimFault::Kind::Delay; // applied, answered long past any deadline
        f.delay = 10min;
        break;
    case WriteFault::restart:
        f.kind = sim::SimFault::Kind::Restart;
        f.delay = 30s;
        break;
    }
    return f;
}

} // namespace qm::test
