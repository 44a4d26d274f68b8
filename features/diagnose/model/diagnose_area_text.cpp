#include "features/diagnose/model/diagnose_area_text.h"

#include "core/services/users/auto_delete_notice.h"
#include "core/utils/texts_of.h"
#include "features/diagnose/model/diagnose_run_text.h"
#include "l10n/app_localizations.h"

namespace qm {

namespace diagnose_area_text_detail {
namespace {

const QString kComma = QStringLiteral(", ");

void addProblem(const AppLocalizations& l10n, QStringList& lines, const char* key, const LastWriteProblem& problem) {
    if (problem) lines << l10n.format(key, {*problem});
}

bool poolsRead(const DiagnoseFindings& f) { return f.hotspotPools && !f.hotspotPools->error; }

bool rentReadsGood(const DiagnoseFindings& f) {
    return f.portLimit && !f.portLimit->error && !(f.rent && f.rent->error);
}

bool lockoutRead(const DiagnoseFindings& f) { return f.lockout && !f.lockout->error; }

bool watchRead(const DiagnoseFindings& f) { return f.watchCounters && !f.watchCounters->error; }

bool usageRead(const DiagnoseFindings& f) { return f.usageCounters && !f.usageCounters->error; }

} // namespace
} // namespace diagnose_area_text_detail

namespace dat = diagnose_area_text_detail;

QStringList hotspotPoolsFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                 const LastWriteProblem& problem) {
    QStringList lines;
    if (f.hotspotPoolsRed() && f.hotspotPools)
        for (const PoolFault& fault : f.hotspotPools->faults)
            lines << l10n.format("dgsPoolFault", {fault.name, fault.addresses.join(dat::kComma)});
    dat::addProblem(l10n, lines, "dgsLastFix", problem);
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
    if (dat::poolsRead(f) && !f.hotspotPoolsRed()) return l10n.text("dgsPoolsFixed");
    const QStringList lines = hotspotPoolsFindings(l10n, f, problem);
    if (!lines.isEmpty()) return lines.join(QLatin1Char('\n'));
    if (f.runError) return *f.runError;
    return l10n.text("dgsPoolsUnread");
}

QStringList leaseScriptFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const LastWriteProblem& problem) {
    QStringList lines;
    if (!f.leaseScriptNeutral() && f.leaseScriptStale() && f.leaseScript)
        lines << l10n.format("dgsLeaseStale", {f.leaseScript->toWrite().join(dat::kComma)});
    dat::addProblem(l10n, lines, "dgsLastChange", problem);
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

bool subscriberPageShown(const DiagnoseFindings& f) {
    if (!f.subscriberPage) return false;
    const StatusPageAudit& a = *f.subscriberPage;
    if (!a.error.isEmpty()) return a.on;
    if (a.applicable) return a.on || !a.problems.isEmpty();
    return false;
}

QString subscriberPageProblemText(const AppLocalizations& l10n, StatusPageProblem problem) {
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
        if (f.subscriberPage->needsWrite()) lines << l10n.text("dgsSpPress");
    }
    dat::addProblem(l10n, lines, "dgsLastChange", problem);
    return lines;
}

std::optional<QString> subscriberPageInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.subscriberPage) return std::nullopt;
    const StatusPageAudit& a = *f.subscriberPage;
    if (!a.error.isEmpty()) return l10n.text("dgsSpUnread");
    if (!a.on) return l10n.text("dgsOff");
    if (f.subscriberPageAmber()) return std::nullopt;
    const QString gateway = a.network ? a.network->gateway : QStringLiteral("10.20.20.254");
    return l10n.format("dgsSpOnAt", {statusPageUrl(gateway)});
}

QStringList hotspotIdleFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const LastWriteProblem& problem) {
    QStringList lines;
    if (!f.hotspotIdleNeutral() && f.hotspotIdleStale() && f.hotspotIdle)
        lines << l10n.format("dgsIdleStale", {f.hotspotIdle->toSet().join(dat::kComma)});
    dat::addProblem(l10n, lines, "dgsLastChange", problem);
    return lines;
}

std::optional<QString> hotspotIdleInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.hotspotIdle) return std::nullopt;
    if (f.hotspotIdle->error) return l10n.text("dgsIdleUnread");
    if (!f.hotspotIdleNeutral() && f.hotspotIdleStale()) return std::nullopt;
    if (f.hotspotIdle->servers.isEmpty()) return l10n.text("dgsIdleNoServer");
    return l10n.text("dgsIdleInPlace");
}

QStringList customerQueuesFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                   const LastWriteProblem& problem) {
    QStringList lines;
    if (!f.customerQueuesNeutral() && f.customerQueuesStale()) lines << l10n.text("dgsQueueStale");
    dat::addProblem(l10n, lines, "dgsLastChange", problem);
    return lines;
}

std::optional<QString> customerQueuesInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.customerQueues) return std::nullopt;
    if (f.customerQueues->error) return l10n.text("dgsQueueUnread");
    const CustomerQueueReading reading = f.customerQueues->reading.value_or(CustomerQueueReading{});
    switch (reading.state) {
    case CustomerQueueState::sfq: return l10n.text("dgsQueueSfq");
    case CustomerQueueState::routerDefault: return std::nullopt;
    case CustomerQueueState::ownerChoice: return l10n.format("dgsQueueOwner", {reading.describe()});
    case CustomerQueueState::absent: return l10n.text("dgsQueueAbsent");
    }
    return std::nullopt;
}

QStringList portLimitFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                              const LastWriteProblem& problem) {
    QStringList lines;
    if (dat::rentReadsGood(f) && f.portLimitStale())
        lines << l10n.format("dgsNotAsWritten", {f.portLimitToFix().join(dat::kComma)});
    dat::addProblem(l10n, lines, "dgsLastInstall", problem);
    if (f.rentNatNote()) lines << l10n.format("dgsRentNat", {f.rentNatUncovered.join(dat::kComma)});
    return lines;
}

std::optional<QString> portLimitInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.portLimit) return std::nullopt;
    if (f.portLimit->error || (f.rent && f.rent->error)) return l10n.text("dgsRentUnread");
    if (f.portLimitAmber()) return std::nullopt;
    const qsizetype rented = f.rent ? f.rent->ports.size() : 0;
    return l10n.format("dgsRentInPlace", {localizedDigits(l10n, QString::number(rented))});
}

QStringList lockoutFindings(const AppLocalizations& l10n, const DiagnoseFindings& f, const LastWriteProblem& problem) {
    QStringList lines;
    if (dat::lockoutRead(f) && !f.lockoutSwitchOn && !f.lockout->healthy()) lines << l10n.text("dgsLockoutOffStill");
    if (dat::lockoutRead(f) && !f.lockout->toFix().isEmpty())
        lines << l10n.format("dgsNotAsWritten", {f.lockout->toFix().join(dat::kComma)});
    dat::addProblem(l10n, lines, "dgsLastInstall", problem);
    return lines;
}

std::optional<QString> lockoutInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.lockout) return std::nullopt;
    if (f.lockout->error) return l10n.text("dgsLockoutUnread");
    const bool stale = f.lockoutStale();
    if (f.lockoutSwitchOn) {
        if (stale) return std::nullopt;
        return l10n.format("dgsLockoutInPlace", {localizedDigits(l10n, QString::number(f.lockout->locked))});
    }
    if (!stale) return l10n.text("dgsLockoutYourChoice");
    return std::nullopt;
}

QStringList watchCountersFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                  const LastWriteProblem& problem) {
    QStringList lines;
    if (dat::watchRead(f)) {
        const QStringList toFix = f.watchCounters->toFix();
        if (!toFix.isEmpty())
            lines << l10n.format("dgsWatchToFix", {toFix.join(dat::kComma)});
        else if (!f.watchCounters->retiredIds.isEmpty())
            lines << l10n.text("dgsWatchRetired");
        const QStringList invalid = f.watchCountersInvalid();
        if (!invalid.isEmpty()) lines << l10n.format("dgsWatchInvalid", {invalid.join(dat::kComma)});
    }
    dat::addProblem(l10n, lines, "dgsLastInstall", problem);
    return lines;
}

std::optional<QString> watchCountersInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.watchCounters) return std::nullopt;
    if (f.watchCounters->error) return l10n.text("dgsMangleUnread");
    if (!f.watchCountersAmber()) return l10n.text("dgsWatchInPlace");
    return std::nullopt;
}

QStringList qmWanFindings(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    QStringList lines;
    if (f.qmWanNeutral() || !f.watchCounters || !f.watchCounters->qmWan) return lines;
    const QmWanAudit& a = *f.watchCounters->qmWan;
    if (a.noLine()) {
        lines << l10n.text("dgsWanNoLine");
    } else {
        if (!a.toAdd.isEmpty()) lines << l10n.format("dgsWanMissing", {a.toAdd.join(dat::kComma)});
        if (!a.toRemove.isEmpty())
            lines << l10n.format("dgsWanStillHolds", {textsOf(a.toRemove, &QmWanMember::interface).join(dat::kComma)});
    }
    if (!a.byHand.isEmpty()) lines << l10n.format("dgsWanByHand", {a.byHand.join(dat::kComma)});
    if (!a.noAddress.isEmpty()) lines << l10n.format("dgsWanNoAddress", {a.noAddress.join(dat::kComma)});
    if (a.wanListDynamic) lines << l10n.text("dgsWanDetect");
    return lines;
}

std::optional<QString> qmWanInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.watchCounters) return std::nullopt;
    if (f.watchCounters->error || !f.watchCounters->qmWan) return l10n.text("dgsListsUnread");
    if (!f.qmWanAmber())
        return l10n.format("dgsWanHolds",
                           {textsOf(f.watchCounters->qmWan->members, &QmWanMember::interface).join(dat::kComma)});
    return std::nullopt;
}

QStringList usageCountersFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                  const LastWriteProblem& problem) {
    QStringList lines;
    const bool read = dat::usageRead(f);
    if (read) {
        const UsageCountersAudit& a = *f.usageCounters;
        const QStringList toFix = a.toFix();
        if (!toFix.isEmpty())
            lines << l10n.format("dgsUsageToFix",
                                 {localizedDigits(l10n, QString::number(toFix.size())), toFix.join(dat::kComma)});
        else if (!a.retiredIds.isEmpty())
            lines << l10n.text("dgsUsageRetired");
        if (a.waitingOnWan()) lines << l10n.text("dgsUsageWaiting");
        if (!a.hasHotspot) lines << l10n.text("dgsUsageNoHotspot");
        const QStringList invalid = f.usageCountersInvalid();
        if (!invalid.isEmpty()) lines << l10n.format("dgsUsageInvalid", {invalid.join(dat::kComma)});
    }
    dat::addProblem(l10n, lines, "dgsLastInstall", problem);
    if (read)
        for (const QString& name : f.usageCounters->hotspotOutside) lines << l10n.format("dgsUsageOutside", {name});
    return lines;
}

std::optional<QString> usageCountersInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.usageCounters) return std::nullopt;
    if (f.usageCounters->error) return l10n.text("dgsMangleUnread");
    if (!f.usageCountersAmber()) return l10n.text("dgsUsageInPlace");
    return std::nullopt;
}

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
