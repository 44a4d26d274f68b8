#pragma once

#include <QLoggingCategory>

namespace qm {

// The voucher services: the local voucher database and the expiry script.
Q_DECLARE_LOGGING_CATEGORY(lcVouchers)

} // namespace qm
