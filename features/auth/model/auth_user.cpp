#include "features/auth/model/auth_user.h"

namespace qm {

AuthUser AuthUser::fromMap(const QVariantMap& data) {
    AuthUser u;
    u.uid = data.value(QStringLiteral("uid")).toString();
    u.name = data.contains(QStringLiteral("name")) && !data.value(QStringLiteral("name")).isNull()
                 ? data.value(QStringLiteral("name")).toString()
                 : QStringLiteral("User");
    u.email = data.value(QStringLiteral("email")).toString();
    return u;
}

} // namespace qm
