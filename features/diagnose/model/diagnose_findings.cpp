#include "features/diagnose/model/diagnose_findings.h"

#include "core/scripts/router_artefacts.h"
#include "core/scripts/voucher_expiry_script.h"
#include "core/utils/auto_delete_interval.h"

namespace qm {

namespace diagnose_findings_detail {
namespace {

constexpr qint64 kClockTolerance = 120;

template <typename Audit>
bool failed(const std::optional<Audit>& audit) {
    return audit && audit->error.has_value();
}

bool failed(const std::optional<StatusPageAudit>& audit) { return audit && !audit->error.isEmpty(); }

QString joinParts(const QStringList& parts) { return parts.join(QStringLiteral("; ")); }

} // namespace
} // namespace diagnose_findings_detail

namespace dfd = diagnose_findings_detail;

QString toString(ThemeRowState state) {
    switch (state) {
    case ThemeRowState::unknown: return QStringLiteral("ThemeRowState.unknown");
    case ThemeRowState::current: return QStringLiteral("ThemeRowState.current");
    case ThemeRowState::stale: return QStringLiteral("ThemeRowState.stale");
    case ThemeRowState::needsEditor: return QStringLiteral("ThemeRowState.needsEditor");
    case ThemeRowState::notOurs: break;
    }
    return QStringLiteral("ThemeRowState.notOurs");
}

DiagnoseFindings::DiagnoseFindings()
    : corePair(QLatin1String(kMainScriptVersion), QStringLiteral("1m"), QLatin1String(kMainScriptName),
               {.intervalCeiling = 600}),
      autoDeletePair(QStringLiteral("ad-v7"), AutoDeleteInterval(300).wire(), QLatin1String(kAutoDeleteScriptName),
                     {.upgradeRewritesScheduler = true, .disabledIsChoice = true}),
      pppoePair(QLatin1String(kPppoeScriptVersion), QStringLiteral("1m"), QLatin1String(kPppoeScriptName),
                {.upgradeRewritesScheduler = true, .disabledLeftToOperator = true}) {}

QString diagnoseSkewSpan(qint64 seconds) {
    const qint64 s = seconds < 0 ? -seconds : seconds;
    if (s < 3600) return QString::number(s / 60) + QLatin1Char('m');
    return QString::number(s / 3600) + QLatin1Char('h') +
           QStringLiteral("%1").arg((s % 3600) / 60, 2, 10, QLatin1Char('0')) + QLatin1Char('m');
}

// Clock.

std::optional<qint64> DiagnoseFindings::skewSeconds() const {
    return clockReading ? clockReading->skewSeconds() : std::nullopt;
}

bool DiagnoseFindings::clockTimeOk() const {
    const auto skew = skewSeconds();
    return !skew || (*skew <= dfd::kClockTolerance && *skew >= -dfd::kClockTolerance);
}

bool DiagnoseFindings::clockRightByItself() const {
    const bool autodetect = clockReading && clockReading->zoneAutodetect.value_or(false);
    const bool ntpOff = clockReading && clockReading->ntpEnabled == std::optional<bool>(false);
    return clockTimeOk() && !autodetect && !ntpOff;
}

bool DiagnoseFindings::clockHealthy() const { return clockSetByHand || clockRightByItself(); }

bool DiagnoseFindings::clockUnread() const {
    if (clockSetByHand) return false;
    if (!clockReading) return !clockRightByItself();
    return clockReading->error || !clockReading->routerTime || !clockReading->trueTime;
}

bool DiagnoseFindings::clockFixBlockedByWipe() const {
    if (!clockReading || !clockReading->usable() || !wipeScheduled) return false;
    const auto correction = clockReading->correction();
    if (!correction) return false;
    return clockFixJumpsPast(wipeAt, *correction, *clockReading->routerTime);
}

bool DiagnoseFindings::clockNeedsFix() const {
    return !clockHealthy() && clockReading && clockReading->usable() && !clockFixBlockedByWipe();
}

std::optional<QString> DiagnoseFindings::clockDetail() const {
    if (clockSetByHand) return std::nullopt;
    const bool blocked = clockFixBlockedByWipe();
    QStringList parts;
    const auto skew = skewSeconds();
    if (skew && !clockTimeOk()) {
        QString part = diagnoseSkewSpan(*skew) + (*skew < 0 ? QStringLiteral(" behind") : QStringLiteral(" ahead of")) +
                       QStringLiteral(" Myanmar time");
        if (clockReading->zoneName) part += QStringLiteral(" (time zone ") + *clockReading->zoneName + QLatin1Char(')');
        part += QStringLiteral(" — voucher expiry is stamped from the router clock, so the status page shows "
                               "customers the wrong time remaining");
        if (!blocked)
            part += QStringLiteral(". Upgrade & Repair sets the clock and moves every voucher's expiry with it, so "
                                   "nobody loses time");
        parts << part;
    }
    if (clockReading && clockReading->zoneAutodetect.value_or(false))
        parts << QStringLiteral("the time zone is guessed from the public address (Starlink answers from the US)") +
                     (blocked ? QString() : QStringLiteral(" — Upgrade & Repair pins Asia/Yangon"));
    if (clockReading && clockReading->ntpEnabled == std::optional<bool>(false))
        parts << QStringLiteral("NTP is off, so the clock starts wrong after every power cut") +
                     (blocked ? QString() : QStringLiteral(" — Upgrade & Repair turns it on"));
    else if (clockReading && clockReading->ntpSynced == std::optional<bool>(false))
        parts << QStringLiteral("NTP is on but not synchronised yet, so the clock may drift");
    if (blocked)
        parts << QStringLiteral("the clock cannot be fixed yet: a voucher wipe is set for ") + wipeAtText +
                     QStringLiteral(", inside the time the fix would skip — cancel it or set it again from the "
                                    "Vouchers screen first");
    if (parts.isEmpty()) return std::nullopt;
    return dfd::joinParts(parts);
}

std::optional<QString> DiagnoseFindings::clockSetByHandInfo() const {
    if (!clockSetByHand) return std::nullopt;
    QString out = QStringLiteral("set by hand on Router Clock — ");
    const auto skew = skewSeconds();
    if (!skew)
        out += QStringLiteral("not measured");
    else if (!clockTimeOk())
        out += diagnoseSkewSpan(*skew) + (*skew < 0 ? QStringLiteral(" behind") : QStringLiteral(" ahead of")) +
               QStringLiteral(" Myanmar time");
    else
        out += QStringLiteral("on Myanmar time");
    if (clockReading && clockReading->ntpEnabled == std::optional<bool>(false)) out += QStringLiteral(", NTP off");
    return out;
}

// Voucher wipe.

bool DiagnoseFindings::voucherExpiryScriptCurrent() const {
    return wipeScript && wipeScriptComment == QLatin1String(kVoucherExpiryVersion);
}

bool DiagnoseFindings::voucherExpiryUpgradeable() const { return wipeScheduled && !voucherExpiryScriptCurrent(); }

bool DiagnoseFindings::voucherExpiryHealthy() const {
    return !wipeScheduled || (voucherExpiryScriptCurrent() && !wipeDisabled && wipeDateReadable());
}

std::optional<QString> DiagnoseFindings::voucherExpiryDetail() const {
    if (!wipeScheduled) return std::nullopt;
    QStringList parts;
    if (wipeScript && !voucherExpiryScriptCurrent()) {
        const QString comment = wipeScriptComment.value_or(QString());
        parts << QStringLiteral("the wipe script is ") + (comment.isEmpty() ? QStringLiteral("unstamped") : comment) +
                     QStringLiteral(", this app carries ") + QLatin1String(kVoucherExpiryVersion) +
                     QStringLiteral(" — press Upgrade & Repair");
    } else if (!wipeScript) {
        parts << QStringLiteral(
            "the wipe script is missing, so the schedule would fire into nothing — press Upgrade & Repair");
    }
    if (wipeDisabled)
        parts << QStringLiteral(
            "the schedule is disabled on the router, so it will not fire — cancel it or set it again from Vouchers");
    if (!wipeDateReadable())
        parts << QStringLiteral("the schedule holds a date this app could not read (\"") + wipeAtText +
                     QStringLiteral("\") — cancel it and set it again from Vouchers");
    if (parts.isEmpty()) return std::nullopt;
    return dfd::joinParts(parts);
}

std::optional<QString> DiagnoseFindings::voucherExpiryInfo() const {
    if (!wipeScheduled || wipeAtText.isEmpty()) return std::nullopt;
    return QStringLiteral("fires ") + wipeAtText + QStringLiteral(" (router clock)");
}

// Script pairs.

bool DiagnoseFindings::autoDeleteScriptDue() const {
    return !autoDeletePair.scriptPresent || !autoDeletePair.versionCurrent() || autoDeletePair.keepMismatch();
}

bool DiagnoseFindings::autoDeleteSchedulerDue() const {
    return !autoDeletePair.schedulerPresent || autoDeletePair.intervalWrong() || autoDeletePair.targetMissing;
}

bool DiagnoseFindings::autoDeleteUpgradeOnly() const {
    return autoDeletePair.onlyOutdated() && orphanSchedulers.isEmpty() && !forcedAutoDeleteScript &&
           !forcedAutoDeleteSchedulerId;
}

bool DiagnoseFindings::autoCleanupHealthy() const {
    return autoDeletePair.healthy() && orphanSchedulers.isEmpty() && !forcedAutoDeleteScript &&
           !forcedAutoDeleteSchedulerId;
}

// Firewall.

bool DiagnoseFindings::firewallStale() const { return (firewall && firewall->stale()) || firewallRewriteUnfinished; }

bool DiagnoseFindings::firewallHealthy() const {
    if (!firewall) return !firewallRewriteUnfinished;
    if (firewall->error) return false;
    return !firewall->stale() && !firewallRewriteUnfinished;
}

bool DiagnoseFindings::firewallOff() const {
    return firewall && !firewall->error && firewall->expected > 0 && firewall->present == 0 && !firewall->stale() &&
           !firewallRewriteUnfinished;
}

std::optional<QString> DiagnoseFindings::firewallDetail() const {
    if (firewallRewriteUnfinished && (!firewall || !firewall->error))
        return QStringLiteral("the last rewrite of these rules did not finish — press Upgrade & Repair");
    if (!firewall || firewallOff()) return std::nullopt;
    const std::optional<QString> finding = firewall->error ? firewall->error : firewall->finding();
    if (!finding) return std::nullopt;
    if (!firewall->error && !finding->contains(QLatin1String("Upgrade & Repair")))
        return *finding + QStringLiteral(" — press Upgrade & Repair");
    return finding;
}

// Counters and the internet line.

bool DiagnoseFindings::watchCountersStale() const { return watchCounters && watchCounters->needsInstall(); }

bool DiagnoseFindings::watchCountersNeutral() const { return !watchCounters || watchCounters->error; }

QStringList DiagnoseFindings::watchCountersInvalid() const {
    return watchCounters ? watchCounters->invalid() : QStringList();
}

bool DiagnoseFindings::watchCountersAmber() const {
    return watchCounters && !watchCounters->error && (watchCounters->rulesStale() || !watchCountersInvalid().isEmpty());
}

bool DiagnoseFindings::qmWanNeutral() const { return !watchCounters || watchCounters->error || !watchCounters->qmWan; }

bool DiagnoseFindings::qmWanAmber() const { return !qmWanNeutral() && !watchCounters->qmWan->healthy(); }

bool DiagnoseFindings::usageCountersStale() const {
    if (!usageCounters) return false;
    if (usageCounters->needsInstall()) return true;
    return usageCounters->waitingOnWan() && watchCounters && watchCounters->qmWanStale() &&
           watchCounters->qmWanWillHaveMember();
}

bool DiagnoseFindings::usageCountersNeutral() const { return !usageCounters || usageCounters->error; }

QStringList DiagnoseFindings::usageCountersInvalid() const {
    return usageCounters ? usageCounters->invalid() : QStringList();
}

bool DiagnoseFindings::usageCountersAmber() const {
    return usageCounters && !usageCounters->error &&
           (usageCountersStale() || !usageCountersInvalid().isEmpty() || !usageCounters->allTen());
}

// The other audits.

bool DiagnoseFindings::lockoutStale() const { return lockout && lockout->needsInstall(); }

bool DiagnoseFindings::lockoutNeutral() const {
    return !lockout || lockout->error || (!lockoutSwitchOn && !lockoutStale());
}

bool DiagnoseFindings::lockoutAmber() const { return !lockoutNeutral() && lockoutStale(); }

bool DiagnoseFindings::portLimitStale() const {
    return (rent && rent->needsRepair()) || (portLimit && portLimit->needsInstall());
}

bool DiagnoseFindings::portLimitNeutral() const { return !portLimit || dfd::failed(rent) || dfd::failed(portLimit); }

bool DiagnoseFindings::rentNatNote() const {
    return portLimit && !dfd::failed(rent) && !dfd::failed(portLimit) && !rentNatUncovered.isEmpty();
}

bool DiagnoseFindings::portLimitAmber() const { return !portLimitNeutral() && (portLimitStale() || rentNatNote()); }

QStringList DiagnoseFindings::portLimitToFix() const {
    QStringList out;
    if (rent && rent->needsRepair()) out << rent->toFix();
    if (portLimit && portLimit->needsInstall()) out << portLimit->toFix();
    return out;
}

bool DiagnoseFindings::customerQueuesStale() const { return customerQueues && customerQueues->needsInstall(); }

bool DiagnoseFindings::customerQueuesNeutral() const {
    if (!customerQueues || customerQueues->error || !customerQueues->reading) return true;
    const CustomerQueueState state = customerQueues->reading->state;
    return state == CustomerQueueState::absent || state == CustomerQueueState::ownerChoice;
}

bool DiagnoseFindings::customerQueuesAmber() const { return !customerQueuesNeutral() && customerQueuesStale(); }

bool DiagnoseFindings::hotspotIdleStale() const { return hotspotIdle && hotspotIdle->needsInstall(); }

bool DiagnoseFindings::hotspotIdleNeutral() const {
    return !hotspotIdle || hotspotIdle->error || hotspotIdle->servers.isEmpty();
}

bool DiagnoseFindings::hotspotIdleAmber() const { return !hotspotIdleNeutral() && hotspotIdleStale(); }

bool DiagnoseFindings::subscriberPageStale() const { return subscriberPage && subscriberPage->needsWrite(); }

bool DiagnoseFindings::subscriberPageNeutral() const { return !subscriberPage || dfd::failed(subscriberPage); }

bool DiagnoseFindings::subscriberPageAmber() const {
    return subscriberPage && !dfd::failed(subscriberPage) && subscriberPage->applicable &&
           !subscriberPage->problems.isEmpty();
}

bool DiagnoseFindings::subscriberPageUnsupported() const {
    if (!subscriberPage || dfd::failed(subscriberPage) || !subscriberPage->on) return false;
    return subscriberPage->problems.contains(StatusPageProblem::noProxy) ||
           subscriberPage->problems.contains(StatusPageProblem::noPppoeNetwork);
}

bool DiagnoseFindings::leaseScriptStale() const { return leaseScript && leaseScript->needsInstall(); }

bool DiagnoseFindings::leaseScriptNeutral() const {
    return !leaseScript || leaseScript->error || leaseScript->servers.isEmpty();
}

bool DiagnoseFindings::leaseScriptAmber() const { return !leaseScriptNeutral() && leaseScriptStale(); }

bool DiagnoseFindings::hotspotPoolsNeutral() const { return !hotspotPools || hotspotPools->error; }

bool DiagnoseFindings::hotspotPoolsRed() const { return !hotspotPoolsNeutral() && hotspotPools->needsFix(); }

bool DiagnoseFindings::hasWireGuard() const { return tunnelFindings.isEmpty() && !tunnelError && !keepaliveScheduler; }

bool DiagnoseFindings::appConnectionsWarning() const { return apiSessions && apiSessions->busiest > 2; }

// Due steps and needs.

QList<UpToDateStep> DiagnoseFindings::due() const {
    using S = UpToDateStep;
    QList<S> out;
    if (!scriptsReadFailed) {
        if (!corePair.versionCurrent()) out << S::script;
        if (corePair.schedulerFault()) out << S::coreScheduler;
        if (autoDeleteScriptDue() || autoDeleteSchedulerDue()) out << S::autoDelete;
        if (pppoePair.applies &&
            !(pppoePair.versionCurrent() && pppoePair.scriptPresent && pppoePair.schedulerPresent &&
              pppoePair.intervalCorrect() && !pppoePair.targetMissing))
            out << S::pppoe;
        bool policies = false;
        for (const ScriptPairHealth* pair : pairs())
            if (pair->applies && !pair->missingPolicies.isEmpty()) policies = true;
        if (policies) out << S::policies;
        if (forcedAutoDeleteScript || forcedAutoDeleteSchedulerId || !orphanSchedulers.isEmpty() || keepaliveScheduler)
            out << S::orphans;
    }
    if (!tunnelFindings.isEmpty()) out << S::tunnel;
    if (!staleProfiles.isEmpty()) out << S::plans;
    if (firewallStale()) out << S::firewall;
    if (subscriberPageStale()) out << S::subscriberPage;
    if (watchCountersStale()) out << S::watchCounters;
    if (usageCountersStale()) out << S::usageCounters;
    if (lockoutStale()) out << S::lockout;
    if (portLimitStale()) out << S::portLimit;
    if (customerQueuesStale()) out << S::customerQueues;
    if (hotspotIdleStale()) out << S::hotspotIdle;
    if (leaseScriptStale()) out << S::leaseScript;
    if (hotspotPoolsRed()) out << S::hotspotPools;
    if (loginMethodsOk != std::optional<bool>(true) && !loginMethodsError) out << S::loginMethods;
    if (themeState == ThemeRowState::stale || (!lean && themeWorthTrying)) out << S::theme;
    if (voucherExpiryUpgradeable()) out << S::voucherExpiry;
    if (clockNeedsFix()) out << S::clock;
    return out;
}

QList<DiagnoseNeed> DiagnoseFindings::needsYou() const {
    using R = DiagnoseRow;
    using K = DiagnoseNeedKind;
    QList<DiagnoseNeed> out;
    const auto add = [&out](bool when, R row, K kind) {
        if (when) out << DiagnoseNeed{row, kind};
    };
    add(scriptsReadFailed, R::core, K::readFailed);
    add(scriptsReadFailed, R::autoDelete, K::readFailed);
    add(scriptsReadFailed, R::pppoe, K::readFailed);
    const auto stopped = [](const ScriptPairHealth& p) { return p.applies && p.running == std::optional<bool>(false); };
    add(stopped(corePair), R::core, K::schedulerStopped);
    add(stopped(autoDeletePair), R::autoDelete, K::schedulerStopped);
    add(stopped(pppoePair), R::pppoe, K::schedulerStopped);
    add(pppoePair.switchedOffByOperator(), R::pppoe, K::switchedOffByHand);
    add(plansError.has_value(), R::plans, K::readFailed);
    add(clockUnread(), R::clock, K::readFailed);
    add(!clockSetByHand && !clockRightByItself() && clockFixBlockedByWipe(), R::clock, K::clockBlockedByWipe);
    add(vouchersNotMoved > 0, R::clock, K::vouchersNotMoved);
    add(wipeScheduled && wipeDisabled, R::voucherExpiry, K::wipeDisabled);
    add(wipeScheduled && !wipeDateReadable(), R::voucherExpiry, K::wipeDateUnreadable);
    add(themeError.has_value(), R::theme, K::readFailed);
    add(themeState == ThemeRowState::needsEditor && (lean || !themeWorthTrying), R::theme, K::themeNoLook);
    add(dfd::failed(firewall), R::firewall, K::readFailed);
    add(dfd::failed(watchCounters), R::watchCounters, K::readFailed);
    add(!watchCountersNeutral() && !watchCountersInvalid().isEmpty(), R::watchCounters, K::invalidRule);
    add(watchCounters && (watchCounters->error || (!watchCounters->qmWan && watchCounters->qmWanError)), R::qmWan,
        K::readFailed);
    add(!qmWanNeutral() && watchCounters->qmWan->noLine(), R::qmWan, K::noInternetLine);
    add(!qmWanNeutral() && !watchCounters->qmWan->byHand.isEmpty(), R::qmWan, K::memberByHand);
    add(internetLineError.has_value(), R::internetLine, K::readFailed);
    add(internetLineRed(), R::internetLine, K::uplinkOverlap);
    add(dfd::failed(usageCounters), R::usageCounters, K::readFailed);
    add(usageCounters && !usageCounters->error && !usageCountersInvalid().isEmpty(), R::usageCounters, K::invalidRule);
    add(!usageCountersNeutral() && !usageCountersStale() && !usageCounters->allTen(), R::usageCounters,
        K::usageRulesWaiting);
    add(dfd::failed(lockout), R::lockout, K::readFailed);
    add(dfd::failed(rent) || dfd::failed(portLimit), R::portLimit, K::readFailed);
    add(dfd::failed(customerQueues), R::customerQueues, K::readFailed);
    add(dfd::failed(hotspotIdle), R::hotspotIdle, K::readFailed);
    add(dfd::failed(subscriberPage), R::subscriberPage, K::readFailed);
    add(subscriberPageUnsupported(), R::subscriberPage, K::statusPageUnsupported);
    add(dfd::failed(leaseScript), R::leaseScript, K::readFailed);
    add(dfd::failed(hotspotPools), R::hotspotPools, K::readFailed);
    add(loginMethodsError.has_value(), R::loginMethods, K::readFailed);
    add(tunnelError.has_value(), R::remoteAccess, K::readFailed);
    return out;
}

bool DiagnoseFindings::checkTrustworthy() const {
    if (!checked || runError || plansError) return false;
    return !dfd::failed(firewall) && !dfd::failed(watchCounters) && !dfd::failed(usageCounters) &&
           !dfd::failed(lockout) && !dfd::failed(rent) && !dfd::failed(portLimit) && !dfd::failed(customerQueues) &&
           !dfd::failed(hotspotIdle) && !dfd::failed(subscriberPage) && !dfd::failed(leaseScript) &&
           !dfd::failed(hotspotPools);
}

bool DiagnoseFindings::dueIsRepairOnly() const {
    const QList<UpToDateStep> steps = due();
    if (steps.isEmpty()) return false;
    for (UpToDateStep step : steps)
        if (upToDateKind(step) != UpToDateKind::repair) return false;
    return true;
}

} // namespace qm
