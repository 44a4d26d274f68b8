#pragma once

// The router's load, memory, disk, uptime and version, read in one sentence.

#include "core/routeros/command_executor.h"
#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace qm {

// One reading of the router's resources; a field is none when the router did not give it.
struct RouterHealth {
    std::optional<qint64> cpuLoad;
    std::optional<qint64> freeMemory;
    std::optional<qint64> totalMemory;
    std::optional<qint64> freeHddSpace;
    std::optional<qint64> totalHddSpace;
    std::optional<QString> uptime;
    std::optional<QString> version;
    std::optional<QString> boardName;

    static RouterHealth parse(const RouterRows& rows);
    // Whether the router gave any of the figures the dashboard shows.
    bool hasFigures() const;
    std::optional<qint64> usedMemoryBytes() const;
    std::optional<qint64> usedDiskBytes() const;
    std::optional<double> memoryUsedFraction() const;
    std::optional<double> diskUsedFraction() const;
};

// The resource read's sentence.
extern const QStringList kRouterHealthRead;

// One read of the router's resources through the handle.
QCoro::Task<Outcome<RouterHealth>> readRouterHealth(BoundRouter router, std::chrono::milliseconds deadline);

} // namespace qm
