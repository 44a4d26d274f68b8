#include "features/dashboard/dashboard_log.h"

Q_LOGGING_CATEGORY(lcDashboard, "qm.dashboard")
