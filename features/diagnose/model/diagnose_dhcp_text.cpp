#include "features/diagnose/model/diagnose_dhcp_text.h"

#include "l10n/app_localizations.h"

namespace qm {

namespace diagnose_dhcp_text_detail {
namespace {

bool poolsRead(const DiagnoseFindings& f) { return f.hotspotPools && !f.hotspotPools->error; }

} // namespace
} // namespace diagnose_dhcp_text_detail

namespace ddt = diagnose_dhcp_text_detail;

QStringList hotspotPoolsFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                 const LastWriteProblem& problem) {
    QStringList lines;
    if (f.hotspotPoolsRed() && f.hotspotPools)
        for (const PoolFault& fault : f.hotspotPools->faults)
            lines << l10n.format("dgsPoolFault", {fault.name, fault.addresses.join(QStringLiteral(", "))});
    addLastWriteProblem(l10n, lines, "dgsLastFix", problem);
    return lines;
}

std::optional<QString> hotspotPoolsInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.hotspotPools) return std::nullopt;
    if (f.hotspotPools->error) return l10n.text("dgsPoolsUnread");
    if (!f.hotspotPoolsRed()) return l10n.text("dgsPoolsClear");
    return std::nullopt;
}

QString hotspotPoolsFixMessage(const AppLocalizations& l10n, const DiagnoseFindings& f,
                               const LastWriteProblem& problem) {
    if (ddt::poolsRead(f) && !f.hotspotPoolsRed()) return l10n.text("dgsPoolsFixed");
    const QStringList lines = hotspotPoolsFindings(l10n, f, problem);
    if (!lines.isEmpty()) return lines.join(QLatin1Char('\n'));
    if (f.runError) return *f.runError;
    return l10n.text("dgsPoolsUnread");
}

QStringList leaseScriptFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const LastWriteProblem& problem) {
    QStringList lines;
    if (!f.leaseScriptNeutral() && f.leaseScriptStale() && f.leaseScript)
        lines << l10n.format("dgsLeaseStale", {f.leaseScript->toWrite().join(QStringLiteral(", "))});
    addLastWriteProblem(l10n, lines, "dgsLastChange", problem);
    return lines;
}

std::optional<QString> leaseScriptInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.leaseScript) return std::nullopt;
    if (f.leaseScript->error) return l10n.text("dgsLeaseUnread");
    const LeaseScriptAudit& a = *f.leaseScript;
    QStringList lines;
    if (a.servers.isEmpty()) lines << l10n.text("dgsLeaseNoServer");
    if (!f.leaseScriptStale() && !a.servers.isEmpty() && a.foreign().size() < a.servers.size())
        lines << l10n.text("dgsLeaseInPlace");
    for (const QString& name : a.foreign()) lines << l10n.format("dgsLeaseForeign", {name});
    if (lines.isEmpty()) return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

} // namespace qm
