#pragma once

#include "core/routeros/connection_failure.h"
#include "core/routeros/router_error_text.h"

#include <QString>

#include <optional>

namespace qm {

class AppLocalizations;

// Title of the dialog that explains why a router could not be opened.
QString loginFailureTitle(const AppLocalizations& l10n, RouterLoginFailure failure);
// Its body, with the problem's network, address, seconds and detail put in.
QString loginFailureBody(const AppLocalizations& l10n, const RouterLoginProblem& problem);
// A technical detail as shown: white space folded, "—" when empty, at most 160 characters.
QString shownDetail(const std::optional<QString>& detail);
// The text of a failed connection test.
QString connectionFailureText(const AppLocalizations& l10n, ConnectionFailure failure, const QString& routerAddress,
                              std::optional<int> seconds);

} // namespace qm
