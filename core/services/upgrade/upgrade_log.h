#pragma once

#include <QLoggingCategory>

namespace qm {

// The up-to-date runs, the dashboard-entry upgrade and the version reads.
Q_DECLARE_LOGGING_CATEGORY(lcUpgrade)

} // namespace qm
