#pragma once

#include <QLoggingCategory>

namespace qm {

// The router session, its records and its password change.
Q_DECLARE_LOGGING_CATEGORY(lcRouter)

} // namespace qm
