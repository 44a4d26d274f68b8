/*
 * Words the usage counters row: findings from the audit, and one info text when there is nothing
 * amber to explain. Audit findings need a good read, but a problem left by the last install is
 * reported even without one. The info is empty while the audit is unset or the row is amber.
 */
#include "features/diagnose/model/diagnose_usage_counters_text.h"

#include "l10n/app_localizations.h"

namespace qm {

namespace diagnose_usage_counters_text_detail {
namespace {

bool usageRead(const DiagnoseFindings& f) { return f.usageCounters && !f.usageCounters->error; }

} // namespace
} // namespace diagnose_usage_counters_text_detail

namespace duct = diagnose_usage_counters_text_detail;

QStringList usageCountersFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                  const LastWriteProblem& problem) {
    QStringList lines;
    const bool read = duct::usageRead(f);
    if (read) {
        const UsageCountersAudit& a = *f.usageCounters;
        const QStringList toFix = a.toFix();
        // Retired rules are mentioned only when nothing is left to fix; otherwise the list to fix
        // takes their place.
        if (!toFix.isEmpty())
            lines << l10n.format("dgsUsageToFix", {localizedDigits(l10n, QString::number(toFix.size())),
                                                   toFix.join(QStringLiteral(", "))});
        else if (!a.retiredIds.isEmpty())
            lines << l10n.text("dgsUsageRetired");
        if (a.waitingOnWan()) lines << l10n.text("dgsUsageWaiting");
        if (!a.hasHotspot) lines << l10n.text("dgsUsageNoHotspot");
        const QStringList invalid = f.usageCountersInvalid();
        if (!invalid.isEmpty()) lines << l10n.format("dgsUsageInvalid", {invalid.join(QStringLiteral(", "))});
    }
    addLastWriteProblem(l10n, lines, "dgsLastInstall", problem);
    // Split from the block above so that these lines, one per name, come after the last install's
    // problem.
    if (read)
        for (const QString& name : f.usageCounters->hotspotOutside) lines << l10n.format("dgsUsageOutside", {name});
    return lines;
}

std::optional<QString> usageCountersInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.usageCounters) return std::nullopt;
    // The error is tested before the amber state, so a failed read is never told as counters in
    // place.
    if (f.usageCounters->error) return l10n.text("dgsMangleUnread");
    if (!f.usageCountersAmber()) return l10n.text("dgsUsageInPlace");
    return std::nullopt;
}

} // namespace qm
