#pragma once

// The sales records' cloud form under its earlier name.

#include "core/services/sales/sales_service.h"

namespace qm {
using CloudSalesPort = SalesService;
} // namespace qm
