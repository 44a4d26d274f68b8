#pragma once

// Small pieces shared by the administration screens.

#include "l10n/app_localizations.h"

#include <QString>

namespace qm::admin_ui {

inline const AppLocalizations& l10n() { return AppLocalizations::current(); }

} // namespace qm::admin_ui
