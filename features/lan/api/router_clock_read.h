#pragma once

// The router clock's date and time, as the router writes them.

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace qm {

class CheckReads;
class CommandExecutorService;

struct RouterClockText {
    QString date;
    QString time;
};

// Reads the clock through `reads` (its shared print) when given, else on the
// channel within `deadline`. Both texts are empty when the read fails or
// returns no row.
QCoro::Task<RouterClockText> readRouterClockText(CommandExecutorService& channel, std::chrono::milliseconds deadline,
                                                 CheckReads* reads = nullptr);

} // namespace qm
