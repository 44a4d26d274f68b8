#pragma once

#include <QLoggingCategory>

namespace qm {

// Debug lines of the shared widgets (toasts, fields, icons, dialogs).
Q_DECLARE_LOGGING_CATEGORY(lcUi)

} // namespace qm
