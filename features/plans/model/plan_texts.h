#pragma once

// The plan texts the screens show: the plan form's errors and the delete confirmation.

#include "core/scripts/plans/plan_name.h"

#include <QString>

#include <optional>

namespace qm {

class AppLocalizations;

QString planFormErrorText(const AppLocalizations& l10n, PlanFormError error, const QString& typedName);
// For the plan's display name and its voucher count (none when the router did not give one).
QString planDeleteWarning(const AppLocalizations& l10n, const QString& displayName, std::optional<qint64> count);

} // namespace qm
