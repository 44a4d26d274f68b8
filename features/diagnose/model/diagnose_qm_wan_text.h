#pragma once

// The findings and info of the internet lines (QM_WAN) row of the router check; pure:
// they read what a check run left.

#include "features/diagnose/model/diagnose_findings.h"
#include "features/diagnose/model/diagnose_last_write.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

QStringList qmWanFindings(const AppLocalizations& l10n, const DiagnoseFindings& f);
std::optional<QString> qmWanInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);

} // namespace qm
