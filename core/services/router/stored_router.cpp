#include "core/services/router/stored_router.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/services/router/router_log.h"

#include <QJsonObject>

namespace qm {

std::optional<RouterModel> PrefsRouterDeviceCopy::read(QDateTime readAt) {
    if (!SharedPrefsService::isOpen()) return std::nullopt;
    const auto map = SharedPrefsService::routerMapOrNone();
    if (!map) return std::nullopt;
    try {
        return RouterModel::fromLocalMap(map->toVariantMap(), readAt);
    } catch (const std::exception&) {
        qCWarning(lcRouter).noquote() << "[Router] stored router unreadable:"
                                      << exceptionText(std::current_exception());
        return std::nullopt;
    }
}

QCoro::Task<> PrefsRouterDeviceCopy::store(RouterModel router) {
    co_await SharedPrefsService::setRouterMap(QJsonObject::fromVariantMap(router.toLocalMap()));
}

QCoro::Task<> PrefsRouterDeviceCopy::clear() {
    if (!SharedPrefsService::isOpen()) co_return;
    co_await SharedPrefsService::clearRouter();
}

} // namespace qm
