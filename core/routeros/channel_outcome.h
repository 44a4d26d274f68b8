#pragma once

#include "core/routeros/command_executor_service.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QStringList>

#include <chrono>

namespace qm {

// The channel's execute as an outcome: its rows, or its failure with the text
// already redacted, for a caller that only shows or logs why a sentence failed.
// The sentence is queued now, as execute queues it; the wait holds no pointer
// to the channel.
QCoro::Task<Outcome<RouterRows>>
tryExecute(CommandExecutorService& channel, QStringList words,
           std::chrono::milliseconds deadline = CommandExecutorService::kDefaultDeadline);

} // namespace qm
