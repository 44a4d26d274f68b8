#pragma once

#include <QLoggingCategory>

namespace qm {

// LAN layout, rented ports and the VLAN migration.
Q_DECLARE_LOGGING_CATEGORY(lcLan)

} // namespace qm
