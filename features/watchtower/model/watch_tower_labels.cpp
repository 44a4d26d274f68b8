/*
 * Turns findings, rules, actions and progress steps into display text, looking every message up in
 * the AppLocalizations object the caller passes. Enum values map to message keys through switches,
 * and a value outside the enum falls through to an empty string or none. watchFigureOf and
 * watchItemsOf first check whether the finding carries a counter reading; if so, their text comes
 * from the reading and the item list is ignored. Nothing is cached, so a call with another
 * localization object gives that object's text.
 */
#include "features/watchtower/model/watch_tower_labels.h"

#include "features/watchtower/model/watch_rules.h"
#include "l10n/app_localizations.h"

#include <algorithm>

namespace qm {

QString watchRuleTitle(const AppLocalizations& l10n, WatchRule rule) {
    switch (rule) {
    case WatchRule::hotspotOff: return l10n.text("wtRuleHotspotOff");
    case WatchRule::trafficThrough: return l10n.text("wtRuleTrafficThrough");
    case WatchRule::watchCounters: return l10n.text("wtRuleWatchCounters");
    case WatchRule::dnsHeavy: return l10n.text("wtRuleDnsHeavy");
    case WatchRule::walledGarden: return l10n.text("wtRuleWalledGarden");
    case WatchRule::ipv6Door: return l10n.text("wtRuleIpv6Door");
    case WatchRule::unmanagedAccount: return l10n.text("wtRuleUnmanagedAccount");
    case WatchRule::expiredNotCut: return l10n.text("wtRuleExpiredNotCut");
    case WatchRule::possibleSharing: return l10n.text("wtRulePossibleSharing");
    case WatchRule::vvipDevices: return l10n.text("wtRuleVvipDevices");
    case WatchRule::lockedOut: return l10n.text("wtRuleLockedOut");
    case WatchRule::freePlanSessions: return l10n.text("wtRuleFreePlanSessions");
    case WatchRule::freeNetworkDevices: return l10n.text("wtRuleFreeNetworkDevices");
    }
    // Only a value outside the enum gets here, and the result is then an empty title.
    return {};
}

std::optional<QString> watchNoteText(const AppLocalizations& l10n, const WatchFinding& f) {
    // The placeholder keeps the formatted notes readable when no argument was recorded; only
    // tooBusy and outMoved use it below.
    const QString arg = f.arg.value_or(QStringLiteral("?"));
    if (!f.note) {
        // The one case where text appears without a note: the argument alone triggers it, so it
        // must really be present, and the "?" fallback is not used.
        if (f.rule == WatchRule::vvipDevices && f.arg) return l10n.format("wtNoteVvipBlocked", {*f.arg});
        return std::nullopt;
    }
    switch (*f.note) {
    case WatchNote::readFailed: return l10n.text("wtNoteReadFailed");
    case WatchNote::remoteNotRead: return l10n.text("wtNoteRemoteNotRead");
    case WatchNote::tooBusy: return l10n.format("wtNoteTooBusy", {arg});
    case WatchNote::budgetExhausted: return l10n.text("wtNoteBudgetExhausted");
    case WatchNote::ipv6Off: return l10n.text("wtNoteIpv6Off");
    case WatchNote::clockUnknown: return l10n.text("wtNoteClockUnknown");
    case WatchNote::onWan: return l10n.text("wtNoteOnWan");
    case WatchNote::limitedOnly: return l10n.text("wtNoteLimitedOnly");
    case WatchNote::countersMissing: return l10n.text("wtNoteCountersMissing");
    case WatchNote::countersStale: return l10n.text("wtNoteCountersStale");
    case WatchNote::countersOff: return l10n.text("wtNoteCountersOff");
    case WatchNote::countersDrifted: return l10n.text("wtNoteCountersDrifted");
    case WatchNote::countersNoWan: return l10n.text("wtNoteCountersNoWan");
    case WatchNote::unrefereed: return l10n.text("wtNoteUnrefereed");
    case WatchNote::outMoved: return l10n.format("wtNoteOutMoved", {arg});
    case WatchNote::lockedUntil: return l10n.text("wtNoteLockedUntil");
    }
    return std::nullopt;
}

// Only two rules have a reason; none for the others lets a caller tell that there is nothing to
// offer.
std::optional<QString> watchDiagnoseReason(const AppLocalizations& l10n, WatchRule rule) {
    if (rule == WatchRule::trafficThrough) return l10n.text("wtReasonTraffic");
    if (rule == WatchRule::dnsHeavy) return l10n.text("wtReasonDns");
    return std::nullopt;
}

// Follows the same precedence as watchCountOf, but a counter figure also names the uptime it
// covers. With 42 out packets and uptime "3d" the message receives "42" and "3d"; with five items
// and no counters the result is just "5".
std::optional<QString> watchFigureOf(const AppLocalizations& l10n, const WatchFinding& f) {
    if (!f.counters) {
        if (f.items.isEmpty()) return std::nullopt;
        return QString::number(f.items.size());
    }
    if (!f.counters->outPackets) return std::nullopt;
    return l10n.format("wtFigureSince",
                       {QString::number(*f.counters->outPackets), f.counters->uptime.value_or(QStringLiteral("?"))});
}

// Builds at most two lines from a counter reading: one for out packets, then one for DNS. A
// reading with neither value gives an empty list, although watchRowExpands still answers true for
// it.
QStringList watchItemsOf(const AppLocalizations& l10n, const WatchFinding& f) {
    if (!f.counters) return f.items;
    const WatchCounterReading& c = *f.counters;
    const QString up = c.uptime.value_or(QStringLiteral("?"));
    QStringList out;
    // This test and the next exclude each other, so a reading yields one out line at most, and a
    // missing packet count yields none. Zero packets gets its own wording, with no byte size.
    if (c.outPackets && *c.outPackets < 1) out << l10n.format("wtCounterZero", {up});
    if (c.outPackets && *c.outPackets >= 1)
        out << l10n.format("wtCounterOut", {QString::number(*c.outPackets), fmtBytes(c.outBytes.value_or(0)), up});
    // Tests whether the value is present, not whether it is above zero, so a DNS count of 0 still
    // produces a line.
    if (c.dnsPackets) out << l10n.format("wtCounterDns", {QString::number(*c.dnsPackets)});
    return out;
}

QString watchColumnLabel(const AppLocalizations& l10n, WatchColumn column) {
    switch (column) {
    case WatchColumn::device: return l10n.text("wtColumnDevice");
    case WatchColumn::user: return l10n.text("wtColumnUser");
    case WatchColumn::entry: return l10n.text("wtColumnEntry");
    }
    return {};
}

// The count is filled into every label except turnOn, which ignores n.
QString watchActionLabel(const AppLocalizations& l10n, WatchAction action, int n) {
    const QString count = QString::number(n);
    switch (action) {
    case WatchAction::turnOn: return l10n.text("wtActionTurnOn");
    case WatchAction::removeEntry: return l10n.format("wtActionRemove", {count});
    case WatchAction::disableAddress: return l10n.format("wtActionDisableAddress", {count});
    case WatchAction::deleteAccount: return l10n.format("wtActionDelete", {count});
    case WatchAction::disableVoucher: return l10n.format("wtActionDisableVoucher", {count});
    // Passes the number itself rather than its text, because the plural form is chosen from it.
    case WatchAction::endSession: return l10n.plural("wtActionEndSession", n);
    case WatchAction::removeVvip: return l10n.format("wtActionRemoveVvip", {count});
    case WatchAction::unlock: return l10n.format("wtActionUnlock", {count});
    }
    return {};
}

QString watchActionEffect(const AppLocalizations& l10n, WatchAction action) {
    switch (action) {
    case WatchAction::turnOn: return l10n.text("wtEffectTurnOn");
    case WatchAction::removeEntry: return l10n.text("wtEffectRemoveEntry");
    case WatchAction::disableAddress: return l10n.text("wtEffectDisableAddress");
    case WatchAction::deleteAccount: return l10n.text("wtEffectDeleteAccount");
    case WatchAction::disableVoucher: return l10n.text("wtEffectDisableVoucher");
    case WatchAction::endSession: return l10n.text("wtEffectEndSession");
    case WatchAction::removeVvip: return l10n.text("wtEffectRemoveVvip");
    case WatchAction::unlock: return l10n.text("wtEffectUnlock");
    }
    return {};
}

QString watchActionOutcome(const AppLocalizations& l10n, int done, int failed) {
    // Has to come first: with both counts at 0 the next test would also match and report zero
    // successes. A run with 0 done and 2 failed goes to the last line, which shows both numbers.
    if (done == 0 && failed == 0) return l10n.text("wtOutcomeNothing");
    if (failed == 0) return l10n.format("wtOutcomeDone", {QString::number(done)});
    return l10n.format("wtOutcomeDoneFailed", {QString::number(done), QString::number(failed)});
}

// Joins the step name, an optional connection count and the tally with dots. For the connections
// step with 12345 connections, done 2 and total 4, the step name is followed by " · 12,345 · 2/4".
// The connection count is ignored in the other steps.
QString watchStepText(const AppLocalizations& l10n, WatchStep step, int done, std::optional<std::int64_t> connections,
                      int total) {
    const QString dot = QStringLiteral(" · ");
    QString text;
    switch (step) {
    case WatchStep::hotspot: text = l10n.text("wtStepHotspot"); break;
    case WatchStep::vouchers: text = l10n.text("wtStepVouchers"); break;
    case WatchStep::counters: text = l10n.text("wtStepCounters"); break;
    case WatchStep::connections:
        text = l10n.text("wtStepConnections");
        if (connections) text += dot + watchThousands(*connections);
        break;
    // Returns at once, so the waiting text carries no done/total tally; its number is fixed and
    // does not depend on the arguments.
    case WatchStep::waiting: return l10n.format("wtStepWaiting", {QString::number(3)});
    case WatchStep::checkingAgain: text = l10n.text("wtStepCheckingAgain"); break;
    }
    // Capping done at total keeps the tally from running past its end: done 5 of 4 reads "4/4".
    return text + dot + QString::number(std::min(done, total)) + QLatin1Char('/') + QString::number(total);
}

} // namespace qm
