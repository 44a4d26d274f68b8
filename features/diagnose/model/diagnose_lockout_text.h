#pragma once

// The findings and info of the voucher lockout row of the router check; pure:
// they read what a check run left.

#include "features/diagnose/model/diagnose_findings.h"
#include "features/diagnose/model/diagnose_last_write.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

QStringList lockoutFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                            const LastWriteProblem& problem = {});
std::optional<QString> lockoutInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);

} // namespace qm
