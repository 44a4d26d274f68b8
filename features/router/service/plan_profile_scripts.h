#pragma once

// The plans' profile scripts on one router's channel: the stale ones
// rewritten or named with their faults, the sale form switched. The channel
// is taken once, when the work starts; a retired one refuses what follows.

#include "core/services/plans/plan_profile_upkeep.h"
#include "core/services/router/bound_router.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>

namespace qm {

class CheckReads;

class PlanProfileScripts {
public:
    // `channel` may be null (nothing is done); `flag` tells the sale form wanted.
    PlanProfileScripts(std::shared_ptr<CommandExecutorService> channel, SalePushFlagFn flag)
        : channel_(std::move(channel)), flag_(std::move(flag)) {}

    // Rewrites the stale plans; the number rewritten.
    QCoro::Task<int> refresh(PlanProgressFn onProgress = {}) const;
    // Through a handle on the router a run works on: refused when another router is selected already.
    static QCoro::Task<int> refreshOn(BoundRouter router, SalePushFlagFn flag, PlanProgressFn onProgress = {});
    // Through a channel of its own on a router that is not the selected one (its sale flag not known
    // here, so either form of its scripts stays); the channel is released after.
    static QCoro::Task<int> refreshThroughOwn(std::shared_ptr<CommandExecutorService> channel);
    QCoro::Task<StalePlanProfiles> stale(CheckReads* reads = nullptr) const;
    QCoro::Task<int> applySaleForm(bool salePush) const;

private:
    std::shared_ptr<CommandExecutorService> channel_;
    SalePushFlagFn flag_;
};

} // namespace qm
