#include "features/router/service/plan_profile_scripts.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/relay/relay_settings.h"

namespace qm {

namespace plan_profile_scripts_detail {
namespace {

QCoro::Task<std::optional<bool>> unknownFlag() { co_return std::nullopt; }

} // namespace
} // namespace plan_profile_scripts_detail

QCoro::Task<int> PlanProfileScripts::refresh(PlanProgressFn onProgress) const {
    return refreshPlanProfileScripts(channel_, flag_, RelaySettings::tunnelAddress(), std::move(onProgress));
}

QCoro::Task<int> PlanProfileScripts::refreshOn(BoundRouter router, SalePushFlagFn flag, PlanProgressFn onProgress) {
    router.ensureCurrent();
    return refreshPlanProfileScripts(router.sharedChannel(), std::move(flag), RelaySettings::tunnelAddress(),
                                     std::move(onProgress));
}

QCoro::Task<int> PlanProfileScripts::refreshThroughOwn(std::shared_ptr<CommandExecutorService> channel) {
    int n = 0;
    try {
        n = co_await refreshPlanProfileScripts(channel, &plan_profile_scripts_detail::unknownFlag,
                                               RelaySettings::tunnelAddress());
    } catch (...) {
        // Only to release the channel; the caller gets the failure.
        channel->dispose();
        throw;
    }
    channel->dispose();
    co_return n;
}

QCoro::Task<StalePlanProfiles> PlanProfileScripts::stale(CheckReads* reads) const {
    return findStalePlanProfiles(channel_, flag_, reads);
}

QCoro::Task<int> PlanProfileScripts::applySaleForm(bool salePush) const {
    return applyPlanSalePushForm(channel_, salePush, RelaySettings::tunnelAddress());
}

} // namespace qm
