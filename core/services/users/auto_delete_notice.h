#pragma once

// The line that tells how auto-delete will keep expired vouchers once a
// rewrite of its script lands.

#include "core/services/diagnose/diagnose_checker.h"
#include "core/utils/auto_delete_interval.h"

#include <QString>

#include <optional>

namespace qm {

class AppLocalizations;

// "90 minutes", "1 day", "36 hours".
QString autoDeleteIntervalLabel(const AppLocalizations& l10n, AutoDeleteInterval interval);
// The migration's own line, or the line of the kept interval (at least 90 minutes).
QString autoDeleteNoticeLine(const AppLocalizations& l10n, const std::optional<AutoDeleteMigration>& migration,
                             AutoDeleteInterval keep);

} // namespace qm
