#pragma once

// The script interpreter's globals as RouterOS shows them: a print of
// "/system/script/environment" lists each global (name and its printed value)
// after any rows a test seeded; a remove drops the row and the global. Every
// SimRouter has it.
//
// A switch some routers' API clients need: full prints (no ".proplist") of the
// given menus leave out "comment", as some RouterOS builds and relays do.

#include "tools/routersim/sim_router.h"

namespace qm::sim {

void installScriptEnvironmentHandlers(SimRouter& router);

// Full prints of `paths` (every menu when empty) answer without "comment"; the
// filter's id (for SimRouter::removeFilter).
int leaveCommentOutOfFullPrint(SimRouter& router, QStringList paths = {});

} // namespace qm::sim
