/*
 * Defines the two logging categories, each under its own filter name.
 */
#include "features/vouchers/api/voucher_lists_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcVoucherLists, "qm.voucherlists")
Q_LOGGING_CATEGORY(lcVoucherCheck, "qm.vouchercheck")

} // namespace qm
