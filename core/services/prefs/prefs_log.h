#pragma once

#include <QLoggingCategory>

namespace qm {

// The preferences store.
Q_DECLARE_LOGGING_CATEGORY(lcPrefs)

} // namespace qm
