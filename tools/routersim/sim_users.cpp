/*
 * Decides a login from the "/user" table: an empty name, a missing menu, an unknown user or a
 * disabled row each refuse before the password is compared exactly.
 */
#include "tools/routersim/sim_users.h"

#include "tools/routersim/sim_router.h"

namespace qm::sim {

bool simUserLoginAccepted(const SimRouter& router, const QString& name, const QString& password) {
    if (name.isEmpty() || !router.hasMenu(QStringLiteral("/user"))) return false;
    const auto user = router.findItem(QStringLiteral("/user"), QStringLiteral("name"), name);
    if (!user) return false;
    if (simValuesEqual(user->value(QStringLiteral("disabled")), QStringLiteral("true"))) return false;
    return user->value(QStringLiteral("password")) == password;
}

} // namespace qm::sim
