#pragma once

// The sale that goes with a voucher extension, as the look-up reports it.

#include "core/services/sales/extension_sale.h"

#include <QString>

#include <optional>

namespace qm {

struct ExtensionSaleRequest {
    QString routerId;
    QString shopId;
    QString extendsCode;
    QString planName;
};

// The outcome of an extension: a message (none for success) and its sale.
struct ExtendResult {
    std::optional<QString> message;
    ExtensionSale sale;
};

// The plan name a custom extension is sold under; its seventh field after the
// last "_" is the price: "Custom extend_<MB>:1:0:<days>:<hours>:0:<price>".
QString customPlanName(qint64 dataMb, qint64 days, qint64 hours, qint64 price);

} // namespace qm
