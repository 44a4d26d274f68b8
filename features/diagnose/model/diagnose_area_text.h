#pragma once

// The texts both check screens build their rows from beside the per-area
// text files: the script pairs' version and schedule, the auto-delete, plan,
// remote access, router sharing and app connection lines. Pure: they read
// what a check run left.

#include "core/utils/auto_delete_interval.h"
#include "features/diagnose/model/diagnose_findings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

// A pair's version: "unstamped (app has v1.4.0)", the stamp, or "v1.3.2 → app has v1.4.0"; none
// when the pair does not apply. English only.
std::optional<QString> diagnosePairVersion(const ScriptPairHealth& pair);
// "every 5m · runs: 12 · last: ... · next run at 14:05"; none when nothing is known. English only.
std::optional<QString> diagnosePairSchedule(const ScriptPairHealth& pair);
// The auto-delete line: the planned migration's, else the forced or the kept interval's.
QString diagnoseKeepLine(const AppLocalizations& l10n, const DiagnoseFindings& f, AutoDeleteInterval keep);
// Whether the auto-delete pair is switched off on purpose (its scheduler there and disabled).
bool autoDeleteSwitchedOff(const DiagnoseFindings& f);
// The plan scripts' one line; English only.
std::optional<QString> diagnosePlanLine(const AppLocalizations& l10n, const DiagnoseFindings& f);
// The remote access lines; the leftover-scheduler line is English only.
QStringList diagnoseTunnelLines(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const std::optional<QString>& tunnelProblem = {});
// "Blocked", "Allowed" or "Rules not applied".
QString diagnoseSharingLabel(const AppLocalizations& l10n, const DiagnoseFindings& f);
// "3 in use, from 2 devices"; "Could not read" without a reading.
QString diagnoseSessionsLine(const AppLocalizations& l10n, const DiagnoseFindings& f);
// "RouterOS connection limit setting: 20", or none.
std::optional<QString> diagnoseSessionsLimit(const AppLocalizations& l10n, const DiagnoseFindings& f);
QString diagnoseOldAppLine(const AppLocalizations& l10n);

} // namespace qm
