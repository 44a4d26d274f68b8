#pragma once

#include <QLoggingCategory>

namespace qm {

// The sales records kept in the cloud.
Q_DECLARE_LOGGING_CATEGORY(lcSales)

} // namespace qm
