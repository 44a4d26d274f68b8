#pragma once

#include <QLoggingCategory>

namespace qm {

// The router check, its repairs and their undo.
Q_DECLARE_LOGGING_CATEGORY(lcDiagnose)

} // namespace qm
