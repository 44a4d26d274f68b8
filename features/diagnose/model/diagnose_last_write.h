#pragma once

// What the last Upgrade & Repair write of a checked area left unfinished, and
// the one finding line that tells it.

#include "l10n/app_localizations.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// What the last write of an area left unfinished; none when it finished.
using LastWriteProblem = std::optional<QString>;

// Adds the catalogue line `key` ("Last ... did not finish: {1}") when the last write left a problem.
inline void addLastWriteProblem(const AppLocalizations& l10n, QStringList& lines, const char* key,
                                const LastWriteProblem& problem) {
    if (problem) lines << l10n.format(key, {*problem});
}

} // namespace qm
