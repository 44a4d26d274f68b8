#pragma once

// What the print history panel takes from the registry: the app-wide history
// and POS print view models, the card settings, the stored router and shop,
// and the member's standing.

#include "features/printer/view_desktop/print_history_desktop_view.h"

namespace qm {

class AppRegistry;

PrintHistoryDesktopDeps printHistoryDesktopDeps(AppRegistry& registry);

} // namespace qm
