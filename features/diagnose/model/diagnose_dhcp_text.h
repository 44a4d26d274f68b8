#pragma once

// The address-pool and lease-script rows of the router check: their findings,
// info and the toast after a pools fix. Pure: they read what a check run left.

#include "features/diagnose/model/diagnose_findings.h"
#include "features/diagnose/model/diagnose_last_write.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

QStringList hotspotPoolsFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                 const LastWriteProblem& problem = {});
std::optional<QString> hotspotPoolsInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);
// The toast after a pools fix; never empty.
QString hotspotPoolsFixMessage(const AppLocalizations& l10n, const DiagnoseFindings& f,
                               const LastWriteProblem& problem = {});
QStringList leaseScriptFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const LastWriteProblem& problem = {});
std::optional<QString> leaseScriptInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);

} // namespace qm
