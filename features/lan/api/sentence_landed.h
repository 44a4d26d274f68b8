#pragma once

// Whether a write whose reply was lost or late is on the router as it was
// sent, read from the row it names.

#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QStringList>

#include <chrono>
#include <optional>

namespace qm {

class CommandExecutorService;

// A removed row gone, a set row (by ".id") or an added row (by its comment,
// else its name) holding every field sent; none when the sentence is of
// another kind or names no row. Read failures pass on.
QCoro::Task<std::optional<bool>> sentenceLanded(CommandExecutorService& channel, QStringList sentence,
                                                std::chrono::milliseconds deadline);

// Sends `sentence`: none when the router took it (also when its reply was
// lost or late and the row it names holds it, as sentenceLanded reads),
// else the failure. Nothing is sent twice.
QCoro::Task<std::optional<Failure>> sentenceTaken(CommandExecutorService& channel, QStringList sentence,
                                                  std::chrono::milliseconds deadline);

} // namespace qm
