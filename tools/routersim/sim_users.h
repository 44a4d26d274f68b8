#pragma once

// Logins checked against the router's own "/user" table, as RouterOS does: the
// user must exist and be enabled, and the password is the row's "password"
// (empty when the row has none, as on a router fresh from a reset).

#include <QString>

namespace qm::sim {

class SimRouter;

bool simUserLoginAccepted(const SimRouter& router, const QString& name, const QString& password);

} // namespace qm::sim
