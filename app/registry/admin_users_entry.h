#pragma once

// The app-wide members service and what its screens need, made on first use
// over the registry's session and the default cloud.

#include "features/admin/view_desktop/admin_screen_hooks.h"

#include <functional>

namespace qm {

class AdminUsersViewModel;
class AppRegistry;

// Made once; runs `initialize` at once and again whenever the session changes.
AdminUsersViewModel& adminUsersViewModel(AppRegistry& registry);
AdminScreenHooks adminScreenHooks(AppRegistry& registry, std::function<void(QString)> goTo);

} // namespace qm
