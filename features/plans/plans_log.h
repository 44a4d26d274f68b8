#pragma once

#include <QLoggingCategory>

namespace qm {

// Hotspot plans: their reads and writes on the router and the plan screens.
Q_DECLARE_LOGGING_CATEGORY(lcPlans)

} // namespace qm
