/*
 * Turns the hotspot idle audit of a check run into the row's texts: a finding while it is stale
 * and not neutral, otherwise an info line, and none without an audit.
 */
#include "features/diagnose/model/diagnose_hotspot_idle_text.h"

#include "l10n/app_localizations.h"

namespace qm {

QStringList hotspotIdleFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const LastWriteProblem& problem) {
    QStringList lines;
    if (!f.hotspotIdleNeutral() && f.hotspotIdleStale() && f.hotspotIdle)
        lines << l10n.format("dgsIdleStale", {f.hotspotIdle->toSet().join(QStringLiteral(", "))});
    addLastWriteProblem(l10n, lines, "dgsLastChange", problem);
    return lines;
}

std::optional<QString> hotspotIdleInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.hotspotIdle) return std::nullopt;
    if (f.hotspotIdle->error) return l10n.text("dgsIdleUnread");
    // Same test as in hotspotIdleFindings, so a state told there as a finding gets no info line.
    if (!f.hotspotIdleNeutral() && f.hotspotIdleStale()) return std::nullopt;
    if (f.hotspotIdle->servers.isEmpty()) return l10n.text("dgsIdleNoServer");
    return l10n.text("dgsIdleInPlace");
}

} // namespace qm
