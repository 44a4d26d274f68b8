#include "features/admin/service/auth_admin_session.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "features/auth/api/member_session.h"

#include <QJsonObject>

namespace qm {

AuthAdminSession::AuthAdminSession(MemberSession& auth) : auth_(auth), prefs_(auth.devicePrefs()) {}

std::optional<QString> AuthAdminSession::shopId() const {
    if (!prefs_.isOpen()) return std::nullopt;
    return prefs_.shopDocId();
}

std::pair<QString, QString> AuthAdminSession::storedRouter(const SharedPrefs& prefs) {
    if (!prefs.isOpen()) return {};
    const auto map = prefs.routerMapOrNone();
    if (!map) return {};
    return {map->value(QStringLiteral("id")).toString(), map->value(QStringLiteral("name")).toString()};
}

QString AuthAdminSession::storedRouterId() const { return storedRouter(prefs_).first; }

bool AuthAdminSession::canManageAccounts() const { return auth_.can(QStringLiteral("accounts.manage")); }

QCoro::Task<bool> readSaleTracking(cloud::DocumentStore& documents, QString routerId) {
    if (routerId.isEmpty()) co_return false;
    const auto snap = co_await documents.get(QStringLiteral("routers/") + routerId);
    const QVariant v = snap.value(QStringLiteral("sale_tracking_enabled"));
    co_return v.typeId() == QMetaType::Bool&& v.toBool();
}

} // namespace qm
