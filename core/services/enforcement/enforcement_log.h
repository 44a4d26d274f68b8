#pragma once

#include <QLoggingCategory>

namespace qm {

// The router enforcement services: firewall, pools, queues, counters.
Q_DECLARE_LOGGING_CATEGORY(lcEnforcement)

} // namespace qm
