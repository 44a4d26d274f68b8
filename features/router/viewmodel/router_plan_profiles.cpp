#include "core/services/plans/plan_profile_upkeep.h"
#include "core/routeros/command_executor_service.h"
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

// Another router's sale flag is not known here: either form of its scripts stays.
QCoro::Task<std::optional<bool>> unknownFlag() { co_return std::nullopt; }

} // namespace
} // namespace router_plans_detail

QCoro::Task<int> RouterViewModel::refreshProfileScripts(std::function<void(int, int)> onProgress) {
    return refreshProfileScriptsThrough(session_->channel(), std::move(onProgress));
}

QCoro::Task<int> RouterViewModel::refreshProfileScripts(BoundRouter router, std::function<void(int, int)> onProgress) {
    // Refused, like every sentence through it, once another router is selected.
    router.ensureCurrent();
    return refreshProfileScriptsThrough(router.sharedChannel(), std::move(onProgress));
}

QCoro::Task<int> RouterViewModel::refreshProfileScriptsThrough(std::shared_ptr<CommandExecutorService> channel,
                                                               std::function<void(int, int)> onProgress) {
    const int n = co_await refreshPlanProfileScripts(channel, router_plans_detail::flagOf(*this),
                                                     RelaySettings::tunnelAddress(), std::move(onProgress));
    co_return n;
}

QCoro::Task<int> RouterViewModel::refreshProfileScriptsOn(RouterModel router) {
    const std::optional<RouterModel>& selected = selectedRouter();
    if (selected && selected->id == router.id) {
        const int n = co_await refreshProfileScripts();
        co_return n;
    }
    QString password = router.password;
    if (password.isEmpty()) password = (co_await session_->readStoredPassword(router.id)).value_or(QString());
    auto channel = session_->makeChannel(router.channelMode(), targetAddress(router), router.username, password);
    int n = 0;
    try {
        n = co_await refreshPlanProfileScripts(channel, &router_plans_detail::unknownFlag,
                                               RelaySettings::tunnelAddress());
    } catch (...) {
        channel->dispose();
        throw;
    }
    channel->dispose();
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
