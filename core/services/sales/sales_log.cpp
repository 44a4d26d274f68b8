#include "core/services/sales/sales_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcSales, "qm.sales")

} // namespace qm
