#pragma once

#include <QLoggingCategory>

namespace qm {

// Detached work and its uncaught failures.
Q_DECLARE_LOGGING_CATEGORY(lcAsync)

} // namespace qm
