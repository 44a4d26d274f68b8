#pragma once

#include <QLoggingCategory>

namespace qm {

// PPPoE: subscribers read from the router's PPP secrets and their payments.
Q_DECLARE_LOGGING_CATEGORY(lcPppoe)

} // namespace qm
