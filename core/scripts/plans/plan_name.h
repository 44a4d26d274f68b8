#pragma once

// Readers of the plan name encoding that the slip engine uses:
// "<display>_<data>:<mode>:<M>:<D>:<H>:<Min>:<price>:...".

#include <QString>

#include <optional>

namespace qm {

// One unused voucher as a print run handles it (id empty when not known).
struct UnusedUser {
    QString id;
    QString code;
    bool operator==(const UnusedUser&) const = default;
};

// The terms parsePlanLimits decodes.
struct PlanLimits {
    qint64 dataMb = 0;
    bool timePlan = false;
    // 0 for time plans and plans without an uptime limit.
    qint64 uptimeSeconds = 0;
    // Fields 2 to 5 in seconds whatever the mode.
    qint64 windowSeconds = 0;
    bool operator==(const PlanLimits&) const = default;
};

PlanLimits parsePlanLimits(const QString& fullName);
std::optional<qint64> planPriceOf(const QString& fullName);

} // namespace qm
