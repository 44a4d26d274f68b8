#pragma once

#include <QLoggingCategory>

namespace qm {

// The cloud layer and the cloud checks built on it.
Q_DECLARE_LOGGING_CATEGORY(lcCloud)

} // namespace qm
