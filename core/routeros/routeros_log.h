#pragma once

#include <QLoggingCategory>

namespace qm {

// The router command transport.
Q_DECLARE_LOGGING_CATEGORY(lcRouterOs)

} // namespace qm
