#include "core/services/router/router_session.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/router/stored_router.h"

#include <QPointer>

namespace qm {

QCoro::Task<> RouterSession::rememberOn(QString routerId, RouterModel::Changes changes) {
    QPointer<RouterSession> self(this);
    bool listed = false;
    ++listChanges_;
    for (auto& r : routers_) {
        if (r.id != routerId) continue;
        r = r.copyWith(changes);
        listed = true;
    }
    if (listed) emit routersChanged();
    if (selectedRouter_ && selectedRouter_->id == routerId) {
        selectedRouter_ = selectedRouter_->copyWith(changes);
        const RouterModel selected = *selectedRouter_;
        auto copy = seams_.deviceCopy;
        co_await copy->store(selected);
        if (!self) co_return;
    }
    notify();
}

QCoro::Task<> RouterSession::adoptChannel(RouterModel router, std::shared_ptr<CommandExecutorService> channel) {
    QPointer<RouterSession> self(this);
    // The channel is installed for the router it was opened on.
    selectedRouter_ = router;
    replaceExecutor(std::move(channel));
    notify();
    // An adopted channel has answered its opening already.
    emit connected();
    if (!self) co_return;
    auto copy = seams_.deviceCopy;
    co_await copy->store(router);
    if (!self) co_return;
    notify();
}

void RouterSession::rememberInList(const RouterModel& router) {
    replaceInList(router);
    emit routersChanged();
    notify();
}

} // namespace qm
