/*
 * Words the watch counters row from the audit in DiagnoseFindings. Findings and info complement
 * each other: an amber row has no info, and a failed read is told by the info while the findings
 * keep only the last install's problem.
 */
#include "features/diagnose/model/diagnose_watch_counters_text.h"

#include "l10n/app_localizations.h"

namespace qm {

namespace diagnose_watch_counters_text_detail {
namespace {

bool watchRead(const DiagnoseFindings& f) { return f.watchCounters && !f.watchCounters->error; }

} // namespace
} // namespace diagnose_watch_counters_text_detail

namespace dwct = diagnose_watch_counters_text_detail;

QStringList watchCountersFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                  const LastWriteProblem& problem) {
    QStringList lines;
    if (dwct::watchRead(f)) {
        const QStringList toFix = f.watchCounters->toFix();
        // Leftover retired rules get their line only when the list to fix is empty.
        if (!toFix.isEmpty())
            lines << l10n.format("dgsWatchToFix", {toFix.join(QStringLiteral(", "))});
        else if (!f.watchCounters->retiredIds.isEmpty())
            lines << l10n.text("dgsWatchRetired");
        const QStringList invalid = f.watchCountersInvalid();
        // Independent of the choice above, so invalid counters can be listed beside either line.
        if (!invalid.isEmpty()) lines << l10n.format("dgsWatchInvalid", {invalid.join(QStringLiteral(", "))});
    }
    addLastWriteProblem(l10n, lines, "dgsLastInstall", problem);
    return lines;
}

std::optional<QString> watchCountersInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.watchCounters) return std::nullopt;
    if (f.watchCounters->error) return l10n.text("dgsMangleUnread");
    if (!f.watchCountersAmber()) return l10n.text("dgsWatchInPlace");
    return std::nullopt;
}

} // namespace qm
