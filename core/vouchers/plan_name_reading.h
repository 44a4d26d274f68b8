#pragma once

// The plan terms the voucher model needs come from the plans' readers
// (core/scripts/plans/plan_name.h: parsePlanLimits, planPriceOf,
// routerOsTime). Those do not hand out single fields of the encoded part
// display_data:mode:M:D:H:Min:price:mac:xM:xD:xH:xMin[:units], which the
// voucher model reads for the windows (M:D:H:Min of a time plan, xM:xD:xH:xMin
// of an uptime plan's expiry): read here by the same layout.

#include <QString>
#include <QStringList>

#include <optional>

namespace qm::voucher_plan_reading {

// The encoded fields after the first "_", or none when the name has no "_"
// other than a last character.
std::optional<QStringList> fieldsAfterFirstUnderscore(const QString& name);
// A trimmed field as a whole number; 0 when missing or not one.
qint64 fieldNumber(const QStringList& fields, int index);

} // namespace qm::voucher_plan_reading
