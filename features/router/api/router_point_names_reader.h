#pragma once

// The sale-point names of the selected router, as the sales screens read them.

#include "core/services/sales/sales_figures.h"

#include <QCoroTask>
#include <QString>

namespace qm {

class RouterPointNames {
public:
    virtual ~RouterPointNames() = default;

    // Port comments and the interfaces of its hotspot servers; empty for
    // another router or without a channel; throws when both reads fail.
    virtual QCoro::Task<PointNames> readPointNames(QString routerId) = 0;
};

} // namespace qm
