#pragma once

// The hotspot users of a print job's codes, read on the router the job was
// made on through the channel a history action took when it started.

#include "core/routeros/router_row.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace qm {

class CommandExecutorService;

// The RouterOS query words that select the hotspot users named by any of the texts.
QStringList historyNameQuery(const QStringList& names);

class HistoryCodeReads {
public:
    explicit HistoryCodeReads(std::shared_ptr<CommandExecutorService> channel) : channel_(std::move(channel)) {}

    // The id, name, comment and disabled flag of the users named by `names`.
    QCoro::Task<Outcome<RouterRows>> read(QStringList names, std::chrono::milliseconds deadline) const;
    // How many users those names select (none when the answer holds no count).
    QCoro::Task<Outcome<std::optional<qint64>>> count(QStringList names, std::chrono::milliseconds deadline) const;

private:
    std::shared_ptr<CommandExecutorService> channel_;
};

} // namespace qm
