#include "core/services/router/router_channel.h"

#include "core/services/router/selected_router.h"

#include <QPointer>

namespace qm {

RouterBinder routerBinderOf(SelectedRouter& selection) {
    QPointer<SelectedRouter> s(&selection);
    return [s]() -> std::optional<BoundRouter> { return s ? s->bind() : std::nullopt; };
}

std::optional<QString> staleRowRefusal(const QString& listedOn, const std::optional<BoundRouter>& current,
                                       const std::optional<BoundRouter>& left) {
    if (listedOn.isEmpty() || (current && current->holds(listedOn) && current->isCurrent())) return std::nullopt;
    if (current && current->holds(listedOn)) return current->switchedText();
    if (left && left->holds(listedOn)) return left->switchedText();
    return routerSwitchedText(listedOn);
}

QMetaObject::Connection onRouterSwitched(SelectedRouter* selection, QObject* context, std::function<void()> onSwitch) {
    if (!selection) return {};
    return QObject::connect(selection, &SelectedRouter::switched, context, std::move(onSwitch));
}

QMetaObject::Connection onRouterOpened(SelectedRouter* selection, QObject* context, std::function<void()> onOpen) {
    if (!selection) return {};
    return QObject::connect(selection, &SelectedRouter::opened, context, std::move(onOpen));
}

} // namespace qm
