/*
 * Packs a custom extension's amounts into one colon-separated plan name.
 */
#include "features/users/model/extension_sale.h"

namespace qm {

// 1024 MB, 2 days, 3 hours and 500 give "Custom extend_1024:1:0:2:3:0:500".
QString customPlanName(qint64 dataMb, qint64 days, qint64 hours, qint64 price) {
    return QStringLiteral("Custom extend_%1:1:0:%2:%3:0:%4").arg(dataMb).arg(days).arg(hours).arg(price);
}

} // namespace qm
