#pragma once

// Keeps the plans' profiles in step on the router: finds the plans whose
// on-login script is of another version or form, or whose session fields
// drifted, and rewrites them from their plan names; switches every plan's
// script between the sale and the no-sale form. The router session calls these
// over its command channel.

#include "core/routeros/command_executor.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class CheckReads;
class CommandExecutorService;

// Whether the sale form is wanted: true, false, or none when not known.
using SalePushFlagFn = std::function<QCoro::Task<std::optional<bool>>()>;
using PlanProgressFn = std::function<void(int done, int total)>;

struct StalePlanProfiles {
    // Plan names in router order.
    QStringList names;
    // Each stale plan's faults: "on-login" first when it is out of date, then the session fields.
    QMap<QString, QStringList> faults;
};

// A known flag must match the script's form; an unknown one accepts either.
bool salePushFormMatches(const QString& script, std::optional<bool> flag);
// The faults of one profile row.
QStringList planProfileFaults(const RouterRow& row, std::optional<bool> flag);

// Rewrites every stale plan (script in the flag's form, or in its present form
// without a flag; session fields); gives the number rewritten. A failed write
// is logged and skipped; a failed read is thrown.
QCoro::Task<int> refreshPlanProfileScripts(std::shared_ptr<CommandExecutorService> channel, SalePushFlagFn flag,
                                           QString relayAddress, PlanProgressFn onProgress = {});
// The stale plans, read through the check's shared reads when given.
QCoro::Task<StalePlanProfiles> findStalePlanProfiles(std::shared_ptr<CommandExecutorService> channel,
                                                     SalePushFlagFn flag, CheckReads* reads = nullptr);
// Rewrites the scripts (only) of the plans not already current in the wanted form.
QCoro::Task<int> applyPlanSalePushForm(std::shared_ptr<CommandExecutorService> channel, bool salePush,
                                       QString relayAddress);

} // namespace qm
