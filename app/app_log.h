#pragma once

#include <QLoggingCategory>

namespace qm {

// Start-up, the registry and the probe.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace qm
