#include "features/lan/viewmodel/lan_router_link.h"

#include "core/services/router/router_session.h"
#include "core/services/router/selected_router.h"

#include <QPointer>

namespace qm {

void LanRouterLink::linkTo(RouterSession& session) {
    clock = &session.clock();
    QPointer<RouterSession> guard(&session);
    bind = [guard]() -> std::optional<BoundRouter> { return guard ? guard->bind() : std::nullopt; };
    selection = &session;
    onReady = [guard](QObject* receiver, std::function<void()> ready) {
        if (guard) QObject::connect(guard.data(), &RouterSession::opened, receiver, std::move(ready));
    };
}

void LanRouterLink::follow(QObject* owner, bool& awaiting, std::function<void()> reset,
                           std::function<void()> reload) const {
    if (selection)
        QObject::connect(selection, &SelectedRouter::switched, owner, [reset, reload] {
            reset();
            reload();
        });
    if (onReady)
        onReady(owner, [&awaiting, reload] {
            if (!awaiting) return;
            awaiting = false;
            reload();
        });
}

} // namespace qm
