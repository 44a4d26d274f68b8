#pragma once

#include <QLoggingCategory>

namespace qm {

// The OS credential store.
Q_DECLARE_LOGGING_CATEGORY(lcCredentials)

} // namespace qm
