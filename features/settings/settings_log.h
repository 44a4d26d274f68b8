#pragma once

#include <QLoggingCategory>

namespace qm {

// The settings hub and the per-router flags.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

} // namespace qm
