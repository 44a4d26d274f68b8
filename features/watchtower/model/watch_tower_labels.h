/*
 * Declares the functions that word the watch feature's rules, findings, actions and pass steps
 * through an AppLocalizations the caller hands in. An optional result means a rule or finding may
 * have no such text, so callers test it before showing it.
 */
#pragma once

#include "features/watchtower/model/watch_finding.h"
#include "features/watchtower/model/watch_tower_bands.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

QString watchRuleTitle(const AppLocalizations& l10n, WatchRule rule);
std::optional<QString> watchNoteText(const AppLocalizations& l10n, const WatchFinding& finding);
std::optional<QString> watchDiagnoseReason(const AppLocalizations& l10n, WatchRule rule);
std::optional<QString> watchFigureOf(const AppLocalizations& l10n, const WatchFinding& finding);
// The finding's item lines; the counter sentences for the watch counters finding.
QStringList watchItemsOf(const AppLocalizations& l10n, const WatchFinding& finding);
QString watchColumnLabel(const AppLocalizations& l10n, WatchColumn column);

QString watchActionLabel(const AppLocalizations& l10n, WatchAction action, int n);
QString watchActionEffect(const AppLocalizations& l10n, WatchAction action);
QString watchActionOutcome(const AppLocalizations& l10n, int done, int failed);

// The connection count is optional because a pass learns it only after its counting read.
QString watchStepText(const AppLocalizations& l10n, WatchStep step, int done, std::optional<std::int64_t> connections,
                      int total);

} // namespace qm
