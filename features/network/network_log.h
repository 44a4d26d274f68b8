#pragma once

#include <QLoggingCategory>

namespace qm {

// The hotspot servers, the router's Wi-Fi and the network map.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)

} // namespace qm
