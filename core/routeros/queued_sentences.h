#pragma once

// Sentences of one install handed to the channel all at once, before the first
// reply is awaited. The channel sends them one by one in this order; a
// selection of another router refuses only what is called after it, so an
// install that has started still reaches its own router whole.

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <vector>

namespace qm {

// One outcome per sentence, in their order: the rows, or the failure.
QCoro::Task<std::vector<CommandOutcome>> sendQueued(RouterCommandFn commands, QList<QStringList> sentences,
                                                    std::chrono::milliseconds deadline);

} // namespace qm
