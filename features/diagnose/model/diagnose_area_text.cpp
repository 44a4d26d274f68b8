#include "features/diagnose/model/diagnose_area_text.h"

#include "core/services/users/auto_delete_notice.h"
#include "features/diagnose/model/diagnose_run_text.h"
#include "l10n/app_localizations.h"

namespace qm {

namespace diagnose_area_text_detail {
namespace {

const QString kComma = QStringLiteral(", ");

} // namespace
} // namespace diagnose_area_text_detail

namespace dat = diagnose_area_text_detail;

std::optional<QString> diagnosePairVersion(const ScriptPairHealth& pair) {
    if (!pair.applies) return std::nullopt;
    if (pair.comment.isEmpty()) return QStringLiteral("unstamped (app has ") + pair.version() + QLatin1Char(')');
    if (pair.comment == pair.version()) return pair.comment;
    return pair.comment + QStringLiteral(" \u2192 app has ") + pair.version();
}

std::optional<QString> diagnosePairSchedule(const ScriptPairHealth& pair) {
    if (!pair.applies) return std::nullopt;
    QStringList parts;
    if (!pair.schedulerInterval.isEmpty()) parts << QStringLiteral("every ") + pair.schedulerInterval;
    if (!pair.runCount.isEmpty()) parts << QStringLiteral("runs: ") + pair.runCount;
    if (!pair.lastStarted.isEmpty()) parts << QStringLiteral("last: ") + pair.lastStarted;
    if (pair.nextRunNote && !pair.nextRunNote->isEmpty()) parts << QStringLiteral("next run at ") + *pair.nextRunNote;
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString diagnoseKeepLine(const AppLocalizations& l10n, const DiagnoseFindings& f, AutoDeleteInterval keep) {
    if (f.autoDeleteMigration) return autoDeleteNoticeLine(l10n, f.autoDeleteMigration, keep);
    if (f.autoDeleteMode == AutoDeleteMode::forced) return l10n.text("dgsForcedDelete");
    return l10n.format("dgsDeleteAfter", {autoDeleteIntervalLabel(l10n, keep)});
}

bool autoDeleteSwitchedOff(const DiagnoseFindings& f) {
    const ScriptPairHealth& p = f.autoDeletePair;
    return p.options().disabledIsChoice && p.schedulerPresent && !p.schedulerEnabled;
}

std::optional<QString> diagnosePlanLine(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (f.plansError) return diagnoseReadFailedLine(l10n, *f.plansError);
    if (f.staleProfiles.isEmpty()) return std::nullopt;
    QStringList names;
    for (const QString& name : f.staleProfiles) names << name.section(QLatin1Char('_'), 0, 0);
    return QString::number(f.staleProfiles.size()) +
           QStringLiteral(" plan(s) need updating (activation script or session timeouts): ") + names.join(dat::kComma);
}

QStringList diagnoseTunnelLines(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const std::optional<QString>& tunnelProblem) {
    if (tunnelProblem) return {*tunnelProblem};
    if (f.tunnelError) return {diagnoseReadFailedLine(l10n, *f.tunnelError)};
    QStringList lines;
    if (!f.tunnelFindings.isEmpty()) lines << f.tunnelFindings.join(dat::kComma);
    if (f.keepaliveScheduler) lines << QStringLiteral("a leftover wireguard-keepalive scheduler is failing every 30s");
    return lines;
}

QString diagnoseSharingLabel(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    const std::optional<bool> blocked = f.firewall ? f.firewall->sharingBlocked : std::nullopt;
    if (!blocked) return l10n.text("dgsSharingUnknown");
    return l10n.text(*blocked ? "dgsSharingBlocked" : "dgsSharingAllowed");
}

QString diagnoseSessionsLine(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.apiSessions) return l10n.text("dgsCouldNotRead");
    const QString devices = l10n.plural("deviceCount", f.apiSessions->addresses);
    return l10n.format("dgsSessionsInUse", {localizedDigits(l10n, QString::number(f.apiSessions->inUse)), devices});
}

std::optional<QString> diagnoseSessionsLimit(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.apiSessions || !f.apiSessions->maxSessions) return std::nullopt;
    return l10n.format("dgsSessionsLimit", {QString::number(*f.apiSessions->maxSessions)});
}

QString diagnoseOldAppLine(const AppLocalizations& l10n) { return l10n.text("dgsOldApp"); }

} // namespace qm
