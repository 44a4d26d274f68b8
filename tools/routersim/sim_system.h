#pragma once

// The "/system" menus a RouterOS router always has, and its clock as it prints
// it in either date form.

#include "tools/routersim/sim_router.h"

#include <QDateTime>

namespace qm::sim {

// v6 prints dates as "jan/05/2024", v7 as "2024-01-05".
enum class SimDateForm { v6, v7 };

// Defines "/system/clock" (settings), "/system/scheduler" and "/system/script"
// (tables keyed by name) when absent; items already there stay.
void defineSystemMenus(SimRouter& router);

// Sets the clock's "date" and "time" to the wall-clock fields of `time` in `form`.
void setRouterClock(SimRouter& router, const QDateTime& time, SimDateForm form);

// The date text of `time` in `form`.
QString simDateText(const QDateTime& time, SimDateForm form);

} // namespace qm::sim
