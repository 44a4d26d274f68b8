#pragma once

// The plans' on-login scripts as the diagnostics see them: which are stale,
// what was wrong with each, and rewriting them on one router.

#include "core/services/router/bound_router.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace qm {

class CheckReads;

class RouterPlanScripts {
public:
    virtual ~RouterPlanScripts() = default;

    // The plans whose scripts are not the current ones, read through `reads`
    // (none: reads of its own); each one's faults are kept in planFaults.
    virtual QCoro::Task<QStringList> staleProfileNames(CheckReads* reads) = 0;
    // The fields each plan got wrong, by plan name, as last found.
    virtual const QMap<QString, QStringList>& planFaults() const = 0;
    // Rewrites the stale plan scripts on `router` only; the count rewritten.
    // `progress` hears each plan done out of the total.
    virtual QCoro::Task<int> refreshProfileScripts(BoundRouter router,
                                                   std::function<void(int done, int total)> progress) = 0;
};

} // namespace qm
