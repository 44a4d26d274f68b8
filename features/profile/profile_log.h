#pragma once

#include <QLoggingCategory>

namespace qm {

// My Shops and the account panel.
Q_DECLARE_LOGGING_CATEGORY(lcProfile)

} // namespace qm
