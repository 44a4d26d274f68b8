#pragma once

#include <QLoggingCategory>

namespace qm {

// The log file itself.
Q_DECLARE_LOGGING_CATEGORY(lcLogFile)

} // namespace qm
