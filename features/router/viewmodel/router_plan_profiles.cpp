/*
 * Connects the session's channels to PlanProfileScripts, which does the profile work. The routes
 * for the selected router or a bound handle pass flagOf(), a callback that fetches the sale-push
 * flag on demand. The route for another router opens a channel of its own and passes no callback.
 */
#include "features/router/service/plan_profile_scripts.h"
#include "features/router/viewmodel/router_view_model.h"

#include <QPointer>

namespace qm {

namespace router_plans_detail {
namespace {

SalePushFlagFn flagOf(RouterViewModel& vm) {
    return [vm = QPointer<RouterViewModel>(&vm)]() -> QCoro::Task<std::optional<bool>> {
        // The outer lambda is no coroutine, so it uses its capture before returning a task. The
        // inner one captures nothing, so its closure may die while the task lives.
        if (!vm) return []() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; }();
        return RouterViewModel::salePushFlag(*vm);
    };
}

} // namespace
} // namespace router_plans_detail

QCoro::Task<int> RouterViewModel::refreshProfileScripts(std::function<void(int, int)> onProgress) {
    return refreshProfileScriptsThrough(session_->channel(), std::move(onProgress));
}

QCoro::Task<int> RouterViewModel::refreshProfileScripts(BoundRouter router, std::function<void(int, int)> onProgress) {
    // Refused, like every sentence through it, once another router is selected.
    return PlanProfileScripts::refreshOn(std::move(router), router_plans_detail::flagOf(*this), std::move(onProgress));
}

QCoro::Task<int> RouterViewModel::refreshProfileScriptsThrough(std::shared_ptr<CommandExecutorService> channel,
                                                               std::function<void(int, int)> onProgress) {
    // A local of this coroutine, so it stays alive until the awaited refresh has ended.
    const PlanProfileScripts scripts(std::move(channel), router_plans_detail::flagOf(*this));
    const int n = co_await scripts.refresh(std::move(onProgress));
    co_return n;
}

QCoro::Task<int> RouterViewModel::refreshProfileScriptsOn(RouterModel router) {
    const std::optional<RouterModel>& selected = selectedRouter();
    if (selected && selected->id == router.id) {
        const int n = co_await refreshProfileScripts();
        co_return n;
    }
    QString password = router.password;
    // The record's own password wins; the stored one is looked up only when that is empty, and a
    // missing one goes on as an empty string.
    if (password.isEmpty()) password = (co_await session_->readStoredPassword(router.id)).value_or(QString());
    auto channel = session_->makeChannel(router.channelMode(), targetAddress(router), router.username, password);
    const int n = co_await PlanProfileScripts::refreshThroughOwn(std::move(channel));
    co_return n;
}

QCoro::Task<QStringList> RouterViewModel::staleProfileNames(CheckReads* reads) {
    QPointer<RouterViewModel> self(this);
    auto channel = session_->channel();
    // Noted here because the move below empties channel.
    const bool hasChannel = channel != nullptr;
    const PlanProfileScripts scripts(std::move(channel), router_plans_detail::flagOf(*this));
    const StalePlanProfiles stale = co_await scripts.stale(reads);
    // A run without a channel keeps the earlier faults; the names are returned either way.
    if (self && hasChannel) planFaults_ = stale.faults;
    co_return stale.names;
}

QCoro::Task<int> RouterViewModel::applySalePushForm(bool salePush) {
    const PlanProfileScripts scripts(session_->channel(), router_plans_detail::flagOf(*this));
    const int n = co_await scripts.applySaleForm(salePush);
    co_return n;
}

} // namespace qm
