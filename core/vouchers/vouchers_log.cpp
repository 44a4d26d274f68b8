#include "core/vouchers/vouchers_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcVouchers, "qm.vouchers")

} // namespace qm
