#pragma once

#include "features/slip/model/pos_slip_design.h"

#include <QString>

#include <optional>

namespace qm {

// The texts of one voucher on a picture slip.
struct PosSlipContent {
    QString shopName;
    // "Plan: " and the plan name when the settings show the prefix, else the plan name.
    QString planText;
    // The plan's full profile name, which encodes its limits and price.
    std::optional<QString> planProfile;
    QString code;
    QString date;
    // Empty when the voucher has no serial.
    QString serial;

    QString textOf(const PosDesignCell& cell) const;
    // "500.00", or empty without a readable price.
    QString priceText() const;
    // "1 day 1 hour 1536 MB", or empty.
    QString validityText() const;

    bool operator==(const PosSlipContent&) const = default;
};

} // namespace qm
