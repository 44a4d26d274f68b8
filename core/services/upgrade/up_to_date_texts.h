#pragma once

// What users read while a router is checked and brought up to date: step
// names, the live lines of the checking cover and the update dialog, and the
// notices under the dialog.

#include "core/services/upgrade/up_to_date_result.h"
#include "core/utils/auto_delete_interval.h"
#include "core/services/diagnose/diagnose_checker.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

// The notices of the update dialog (filled from the checker before writes).
struct UpToDateNotices {
    bool voucherCheckCutsOverdue = false;
    bool voucherCheckCutsUsedData = false;
    std::optional<AutoDeleteInterval> autoDeleteKeep;
    std::optional<AutoDeleteMigration> autoDeleteMigration;
};

QString upToDateStepName(const AppLocalizations& l10n, UpToDateStep step);
QString upToDateCheckingLine(const AppLocalizations& l10n, const UpToDateProgress& progress);
QString upToDateLine(const AppLocalizations& l10n, const UpToDateProgress& progress);
QStringList upToDateNoticeLines(const AppLocalizations& l10n, const UpToDateNotices& notices);

} // namespace qm
