#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/auto_delete_script.h"
#include "core/services/enforcement/watch_counters_service.h"
#include "core/utils/auto_delete_interval.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

class Clock;

// Writes the auto-delete script and its scheduler through a write function.
class AutoDeletePairWriter {
public:
    explicit AutoDeletePairWriter(RouterCommandFn write) : write_(std::move(write)) {}

    QCoro::Task<RouterRows> writeScript(AutoDeleteMode mode, AutoDeleteInterval keep, bool exists,
                                        std::optional<QString> id = std::nullopt);
    struct SchedulerFlags {
        bool enable = false;
        std::optional<QString> id;
        bool interval = true;
        bool onEvent = false;
        bool policy = false;
    };
    QCoro::Task<> writeScheduler(bool exists, SchedulerFlags flags);

    static QStringList scriptWords(AutoDeleteMode mode, const AutoDeleteInterval& keep, bool exists,
                                   const std::optional<QString>& id);
    // Empty when an existing scheduler needs nothing.
    static QStringList schedulerWords(bool exists, const SchedulerFlags& flags);
    static QString select(const std::optional<QString>& id);

private:
    RouterCommandFn write_;
};

// The outcome of the best-effort watch-counter install.
struct WatchCountersBestEffort {
    std::optional<QString> detail;
    bool installed = false;
    bool noWan = false;
};

// Awaits the install for at most 60 s; never throws.
QCoro::Task<WatchCountersBestEffort>
installWatchCountersBestEffort(std::function<QCoro::Task<WatchCountersInstallResult>()> install, Clock& clock);

// The system's router-side machinery on one router: the main and auto-delete
// scripts with their schedulers, and the main script's upgrade.
class RouterScriptInstaller {
public:
    explicit RouterScriptInstaller(RouterCommandFn commands);

    // Installs what is missing and rewrites the auto-delete script; the error
    // text ("Failed to install Quillmeade scripts: ...") when the pass stopped.
    // `refreshProfiles` rewrites the plans' on-login scripts (may be empty).
    QCoro::Task<std::optional<QString>> installScripts(AutoDeleteInterval recordInterval,
                                                       std::function<QCoro::Task<>()> refreshProfiles);
    // Brings an existing main script to the current version; only logs.
    QCoro::Task<> upgradeMainScript(Clock& clock);

private:
    RouterCommandFn commands_;
};

} // namespace qm
