#pragma once

// The texts of the router check: row titles, the script pairs' lines, the
// orphan and login-page texts, and what is said before and after a press.

#include "core/services/upgrade/up_to_date_result.h"
#include "core/utils/auto_delete_interval.h"
#include "features/diagnose/model/diagnose_findings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

QString diagnoseRowTitle(const AppLocalizations& l10n, DiagnoseRow row);
QStringList diagnosePairLines(const AppLocalizations& l10n, const ScriptPairHealth& pair);
// English only.
std::optional<QString> diagnoseOrphanFinding(const DiagnoseFindings& f);
std::optional<QString> diagnoseThemeFinding(const AppLocalizations& l10n, const DiagnoseFindings& f);
std::optional<QString> diagnoseThemeInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);
QString diagnoseReadFailedLine(const AppLocalizations& l10n, const QString& reason);
// The Internet line row.
QStringList internetLineFindings(const AppLocalizations& l10n, const DiagnoseFindings& f);
std::optional<QString> internetLineInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);

// Which press notices apply.
bool voucherCheckScriptChanges(const DiagnoseFindings& f);
bool voucherCheckCutsOverdue(const DiagnoseFindings& f);
bool voucherCheckCutsUsedData(const DiagnoseFindings& f);

// "Repair" when only repairs are due, else "Upgrade & Repair".
QString diagnoseButtonLabel(const AppLocalizations& l10n, const DiagnoseFindings& f);
QString diagnoseConfirmBody(const AppLocalizations& l10n, const QList<UpToDateStep>& due);
// `autoDeleteChanges` and `keep` come from the model.
QStringList diagnosePressNotices(const AppLocalizations& l10n, const DiagnoseFindings& f, bool autoDeleteChanges,
                                 AutoDeleteInterval keep);
bool diagnoseRunAllGreen(const std::optional<UpToDateResult>& result);
QStringList diagnoseStillNeedsNames(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                    const std::optional<UpToDateResult>& result);
std::optional<QString> diagnoseNotice(const AppLocalizations& l10n, bool running, const DiagnoseFindings& f,
                                      const std::optional<UpToDateResult>& result);
// A run stopped by another router's selection: the stop text, then what was
// written on `routerName` before it. English only.
QString diagnoseSwitchedRunText(const QString& routerName, const std::optional<UpToDateResult>& result);
QString diagnoseRunMessage(const AppLocalizations& l10n, bool running, const DiagnoseFindings& f,
                           const std::optional<UpToDateResult>& result);

} // namespace qm
