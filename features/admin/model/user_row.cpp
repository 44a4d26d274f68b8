#include "features/admin/model/user_row.h"

#include "core/services/membership/plan_access.h"
#include "platform/cloud/support_account.h"

namespace qm {

namespace user_row_detail {
namespace {
bool storedTrue(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }
QString storedText(const QVariant& v) { return v.typeId() == QMetaType::QString ? v.toString() : QString(); }
} // namespace
} // namespace user_row_detail

using namespace user_row_detail;

UserRow UserRow::fromDoc(const QString& id, const QVariantMap& data, const QString& unknownName) {
    UserRow r;
    r.id = id;
    const QVariant name = data.value(QStringLiteral("name"));
    r.name = name.typeId() == QMetaType::QString ? name.toString() : unknownName;
    r.email = storedText(data.value(QStringLiteral("email")));
    const QVariant role = data.value(QStringLiteral("role"));
    if (role.typeId() == QMetaType::QString) r.role = role.toString().toLower();
    const QVariant banned = data.value(QStringLiteral("is_banned"));
    r.banned = (banned.isValid() && !banned.isNull()) ? storedTrue(banned)
                                                      : storedTrue(data.value(QStringLiteral("isBanned")));
    const QVariant status = data.value(QStringLiteral("status"));
    if (status.typeId() == QMetaType::QString) r.status = status.toString();
    r.support = cloud::isSupportAddress(data.value(QStringLiteral("email")));
    const QVariant storedRole = data.value(QStringLiteral("role"));
    const QString roleText = storedRole.typeId() == QMetaType::QString ? storedRole.toString() : QStringLiteral("user");
    r.plainStaff = storedRole.typeId() == QMetaType::QString && storedRole.toString() == QLatin1String("user") &&
                   !r.banned && r.status != QLatin1String("pending") && !r.support;
    r.permissions = resolveShopPermissions(r.banned, false, roleText,
                                           parseStoredPermissions(data.value(QStringLiteral("permissions"))));
    r.credit = resolveVoucherCredit(r.banned, false, roleText, data.value(QStringLiteral("voucher_credit")));
    return r;
}

} // namespace qm
