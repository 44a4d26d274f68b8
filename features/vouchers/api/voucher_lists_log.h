#pragma once

#include <QLoggingCategory>

namespace qm {

// The voucher inventory: counts, bucket lists, data use and bulk delete.
Q_DECLARE_LOGGING_CATEGORY(lcVoucherLists)
// The look-up of one code and its actions, extension and reset.
Q_DECLARE_LOGGING_CATEGORY(lcVoucherCheck)

} // namespace qm
