#pragma once

#include "core/services/sales/sales_figures.h"

#include <QCoroTask>

namespace qm {

class RouterViewModel;

// The selected router's sale-point names (port comments, the interfaces of its
// hotspot servers); empty for another router or without a channel; throws
// when both reads fail.
QCoro::Task<PointNames> readPointNames(RouterViewModel& router, QString routerId);

} // namespace qm
