#pragma once

#include <QLoggingCategory>

namespace qm {

// The shop session.
Q_DECLARE_LOGGING_CATEGORY(lcHome)

} // namespace qm
