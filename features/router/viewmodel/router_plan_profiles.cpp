#include "core/services/plans/plan_profile_upkeep.h"
#include "core/services/relay/relay_settings.h"
#include "features/router/viewmodel/router_view_model.h"

#include <QPointer>

namespace qm {

namespace router_plans_detail {
namespace {

SalePushFlagFn flagOf(RouterViewModel& vm) {
    return [vm = QPointer<RouterViewModel>(&vm)]() -> QCoro::Task<std::optional<bool>> {
        if (!vm) return []() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; }();
        return RouterViewModel::salePushFlag(*vm);
    };
}

} // namespace
} // namespace router_plans_detail

QCoro::Task<int> RouterViewModel::refreshProfileScripts(std::function<void(int, int)> onProgress) {
    auto channel = session_->channel();
    const int n = co_await refreshPlanProfileScripts(channel, router_plans_detail::flagOf(*this),
                                                     RelaySettings::tunnelAddress(), std::move(onProgress));
    co_return n;
}

QCoro::Task<QStringList> RouterViewModel::staleProfileNames(CheckReads* reads) {
    QPointer<RouterViewModel> self(this);
    auto channel = session_->channel();
    const bool hasChannel = channel != nullptr;
    const StalePlanProfiles stale = co_await findStalePlanProfiles(channel, router_plans_detail::flagOf(*this), reads);
    if (self && hasChannel) planFaults_ = stale.faults;
    co_return stale.names;
}

QCoro::Task<int> RouterViewModel::applySalePushForm(bool salePush) {
    auto channel = session_->channel();
    const int n = co_await applyPlanSalePushForm(channel, salePush, RelaySettings::tunnelAddress());
    co_return n;
}

} // namespace qm
