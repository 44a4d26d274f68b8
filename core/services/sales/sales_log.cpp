/*
 * Defines the "qm.sales" logging category that sales code writes debug lines to.
 */
#include "core/services/sales/sales_log.h"

Q_LOGGING_CATEGORY(lcSales, "qm.sales")
