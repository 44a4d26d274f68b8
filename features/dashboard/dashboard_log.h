#pragma once

#include <QLoggingCategory>

// Debug lines of the dashboard (the router health reads).
Q_DECLARE_LOGGING_CATEGORY(lcDashboard)
