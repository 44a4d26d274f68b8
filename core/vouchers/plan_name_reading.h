#pragma once

// The readers of a plan's encoded profile name that the voucher model needs:
// display_data:mode:M:D:H:Min:price:mac:xM:xD:xH:xMin[:units]. They follow the
// name layout of the plans feature exactly; kept in their own namespace here
// so that the voucher model does not depend on the plans feature.

#include <QString>
#include <QStringList>

#include <optional>

namespace qm::voucher_plan_reading {

struct PlanLimits {
    qint64 dataMb = 0;
    bool timePlan = false;
    qint64 uptimeSeconds = 0;
    qint64 windowSeconds = 0;
    bool operator==(const PlanLimits&) const = default;
};

// The encoded fields after the first "_", or none when the name has no "_"
// other than a last character.
std::optional<QStringList> fieldsAfterFirstUnderscore(const QString& name);
// A trimmed field as a whole number; 0 when missing or not one.
qint64 fieldNumber(const QStringList& fields, int index);

// After the first "_", at least 7 fields; undecodable names give all zero.
PlanLimits parsePlanLimits(const QString& name);
// Field 6 after the last "_" (at least 7 fields), trimmed, as a whole number.
std::optional<qint64> planPriceOf(const QString& name);
// "1d01:01:01", "00:00:59".
QString routerOsTime(qint64 seconds);

} // namespace qm::voucher_plan_reading
