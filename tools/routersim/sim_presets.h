#pragma once

#include <QString>

#include <functional>

namespace qm::sim {

class SimRouter;

// Makes a fresh simulated router look like a real one to the program: an
// identity, /system/resource, /system/routerboard, /system/license, the
// ethernet ports and interfaces, and a /user menu with its groups. Menus the
// router already has (from a state file) are left as they are.
//
// The login's password lives in the settings menu "/sim/credentials" (one
// value per user name; RouterOS never prints passwords, so /user items do not
// hold them). "/user/set" with "=password=" changes it there and, for the
// login user, calls `onLoginPassword` so the server accepts the new password
// from the next login on.
void seedPlausibleRouter(SimRouter& router, const QString& loginUser, const QString& password,
                         std::function<void(const QString& newPassword)> onLoginPassword);

// The password stored for a user in "/sim/credentials", or empty.
QString storedPassword(const SimRouter& router, const QString& user);

} // namespace qm::sim
