#include "features/admin/service/router_plan_names.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/utils/app_exception.h"

namespace qm {

QCoro::Task<QStringList> readRouterPlanNames(std::optional<BoundRouter> router) {
    if (!router || !router->isBound()) throw AppException(QStringLiteral("No router is connected."));
    const QStringList words = HotspotProfiles::sentences().printWords(MenuQuery{}.only({QStringLiteral("name")}));
    const RouterRows rows = co_await router->execute(words);
    QStringList names;
    for (const auto& row : rows) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (!name.trimmed().isEmpty()) names << name;
    }
    co_return names;
}

std::function<QCoro::Task<QStringList>()> routerPlanNamesOf(std::function<std::optional<BoundRouter>()> bind,
                                                            QString routerId) {
    return [bind = std::move(bind), routerId = std::move(routerId)] {
        std::optional<BoundRouter> router = bind ? bind() : std::nullopt;
        if (router && !router->holds(routerId)) router.reset();
        return readRouterPlanNames(std::move(router));
    };
}

} // namespace qm
