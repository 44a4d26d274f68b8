#pragma once

// The name a new shop is created with, and how such a name is shown.

#include <QString>

namespace qm {

class AppLocalizations;

// "New Shop " and the minute of the local time (0 to 59, unpadded).
QString defaultShopName(int minute);

// A shop name as screens show it: a default name in the catalogue's language,
// any other name as it stands.
QString shownShopName(const AppLocalizations& l10n, const QString& name);

} // namespace qm
