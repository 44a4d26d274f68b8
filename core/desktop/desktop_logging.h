#pragma once

#include <QLoggingCategory>

namespace qm {

// Debug lines of the desktop shell and kit (windows, tables, page sizes).
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

} // namespace qm
