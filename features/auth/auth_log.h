#pragma once

#include <QLoggingCategory>

namespace qm {

// Sign-in, the shop link and the membership watch.
Q_DECLARE_LOGGING_CATEGORY(lcAuth)

} // namespace qm
