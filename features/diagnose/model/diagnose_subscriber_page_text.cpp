/*
 * Decides whether the subscriber page row is shown and words its findings and info. All of it
 * reads the StatusPageAudit in DiagnoseFindings, where a non-empty error marks a failed read.
 * Problems are listed only after a good read, but a problem from the last write is passed on in
 * either case.
 */
#include "features/diagnose/model/diagnose_subscriber_page_text.h"

#include "core/scripts/status_page_rules.h"
#include "l10n/app_localizations.h"

namespace qm {

bool subscriberPageShown(const DiagnoseFindings& f) {
    if (!f.subscriberPage) return false;
    const StatusPageAudit& a = *f.subscriberPage;
    // After a failed read only the on flag can show the row. After a good one, problems alone are
    // enough, provided the page applies to this router.
    if (!a.error.isEmpty()) return a.on;
    if (a.applicable) return a.on || !a.problems.isEmpty();
    return false;
}

QString subscriberPageProblemText(const AppLocalizations& l10n, StatusPageProblem problem) {
    // Indexed by the numeric value of StatusPageProblem, so order and length must follow that
    // enum.
    static constexpr const char* kKeys[] = {
        "dgsSpNoPppoeNetwork", "dgsSpNoProxy",        "dgsSpOldStamp",       "dgsSpRedirectMissing",
        "dgsSpRedirectOrder",  "dgsSpInputMissing",   "dgsSpInputOrder",     "dgsSpTunnelDropMissing",
        "dgsSpAllowMissing",   "dgsSpAllowAfterDeny", "dgsSpDenyAllMissing", "dgsSpDenyAllNotLast",
        "dgsSpProxyDisabled",  "dgsSpCacheOn",        "dgsSpParentWrong",    "dgsSpAnonymousOn",
    };
    return l10n.text(kKeys[static_cast<int>(problem)]);
}

QStringList subscriberPageFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                   const LastWriteProblem& problem) {
    QStringList lines;
    if (f.subscriberPage && f.subscriberPage->error.isEmpty() && f.subscriberPageAmber()) {
        for (StatusPageProblem p : f.subscriberPage->problems) lines << subscriberPageProblemText(l10n, p);
        // The hint to press is added only if the audit wants a write, so problems can stand
        // without it.
        if (f.subscriberPage->needsWrite()) lines << l10n.text("dgsSpPress");
    }
    addLastWriteProblem(l10n, lines, "dgsLastChange", problem);
    return lines;
}

std::optional<QString> subscriberPageInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.subscriberPage) return std::nullopt;
    const StatusPageAudit& a = *f.subscriberPage;
    // The error goes first, since after a failed read an unset on flag must not be shown as off.
    if (!a.error.isEmpty()) return l10n.text("dgsSpUnread");
    if (!a.on) return l10n.text("dgsOff");
    if (f.subscriberPageAmber()) return std::nullopt;
    const QString gateway = a.network ? a.network->gateway : QStringLiteral("10.20.20.254");
    return l10n.format("dgsSpOnAt", {statusPageUrl(gateway)});
}

} // namespace qm
