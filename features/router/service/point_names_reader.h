#pragma once

// The sale-point names of one router: its ports' comments and the
// interfaces of its hotspot servers.

#include "core/services/router/bound_router.h"
#include "core/services/sales/sales_figures.h"
#include "core/utils/outcome.h"

#include <QCoroTask>

namespace qm {

// One list unread still gives the other; fails only when both reads fail.
QCoro::Task<Outcome<PointNames>> readPointNamesOf(BoundRouter router);

} // namespace qm
