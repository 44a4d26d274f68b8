#pragma once

#include <QLoggingCategory>

namespace qm {

// Detached work and its uncaught failures.
Q_DECLARE_LOGGING_CATEGORY(lcAsync)
// Text breaking (ICU's iterators).
Q_DECLARE_LOGGING_CATEGORY(lcText)

} // namespace qm
