#pragma once

#include <QLoggingCategory>

namespace qm {

// The router clock, its zone and NTP, and the voucher stamps moved with it.
Q_DECLARE_LOGGING_CATEGORY(lcClock)

} // namespace qm
