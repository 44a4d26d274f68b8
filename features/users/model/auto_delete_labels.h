#pragma once

// The texts of auto-delete intervals and methods, in the catalogue's language.

#include "core/scripts/auto_delete_script.h"
#include "core/utils/auto_delete_interval.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

class AppLocalizations;

// Digits, as Myanmar digits for the Myanmar catalogue.
QString autoDeleteNumeral(const AppLocalizations& l10n, std::int64_t n);
// "1 day", "2 days", "2 hours", "90 minutes" (minutes rounded, at least 1).
QString autoDeleteSecondsLabel(const AppLocalizations& l10n, std::int64_t seconds);
// The interval in its own unit.
QString autoDeleteIntervalLabel(const AppLocalizations& l10n, const AutoDeleteInterval& interval);
// "Forced auto delete - 90 minutes after expiry" or "Delete after <interval, at least 90 minutes>".
QString autoDeleteMethodLabel(const AppLocalizations& l10n, AutoDeleteMode mode, const AutoDeleteInterval& interval);
QString autoDeleteMigrationLine(const AppLocalizations& l10n, const AutoDeleteMigration& migration,
                                const AutoDeleteInterval& interval);
QString autoDeleteNoticeLine(const AppLocalizations& l10n, const std::optional<AutoDeleteMigration>& migration,
                             const AutoDeleteInterval& interval);
// The error text of a typed keep amount; empty for none (an empty field included).
QString keepAmountError(const AppLocalizations& l10n, const QString& typed, AutoDeleteUnit unit);
// The interval raised to 90 minutes.
AutoDeleteInterval atLeastMinimum(const AutoDeleteInterval& interval);

} // namespace qm
