/*
 * Judges and repairs the usage-counter rules in the router's mangle table. A reading collects the
 * mangle rows, whether the QM_WAN and QM_HOTSPOT lists have members, and which hotspot interfaces
 * lie outside QM_HOTSPOT. Evaluation turns that into an audit with a status per rule, and planning
 * turns the audit into removals and additions. Auditing stops after evaluation and writes nothing;
 * installing goes on to send the plan, built from the same mangle rows the audit was judged on.
 * Rows set aside as belonging to other features are kept out of both the judging and the removals.
 */
#include "core/services/enforcement/usage_counters_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/services/enforcement/enforcement_log.h"
#include "core/services/enforcement/enforcement_reads.h"

#include <QRegularExpression>

namespace qm::usage_counters_detail {
namespace {

const QString kWaitText = QStringLiteral("hs-noauth-up and self-* wait on QM_WAN");

// Watch counters and hotspot firewall rules: never judged, never removed.
bool setAside(const QString& comment) {
    static const QRegularExpression kFirewallStamp(QStringLiteral("\\[qm-fw-v\\d+\\]"));
    // The two prefixes count only at the start and need their trailing space, while the stamp may
    // stand anywhere: "drop guests [qm-fw-v3]" is set aside, "QMWX" is not.
    return comment.startsWith(QLatin1String("QMW ")) || comment.startsWith(QLatin1String("QM watch ")) ||
           kFirewallStamp.match(comment).hasMatch();
}

// Trimmed, so padding around a comment on the router does not hide a match with a prefix or an old
// stamp.
QString comment(const RouterRow& row) { return rowText(row, QStringLiteral("comment")).trimmed(); }

QString keyOf(const UsageCounterRule& rule) { return rule.key; }

// A rule that needs QM_WAN is judged applicable by that list alone, the others by QM_HOTSPOT
// alone; neither kind looks at both.
UsageCounterStatus classify(const UsageCounterRule& rule, const RouterRows& rows, bool hasHotspot, bool hasWan) {
    const bool applicable = rule.needsQmWan ? hasWan : hasHotspot;
    const CounterJudgement j = classifyCounter(rule.comment, rows, applicable, [&rule](const RouterRow& r) {
        return counterBodyMatches(rule.body, r.toMap(), usageCounterReadFields());
    });
    return UsageCounterStatus{rule, j.state, j.extraIds, j.invalid};
}

// The reading's member count fallback: a reply without a count counts its rows,
// and a failed count is raised in place of the read's failure.
QCoro::Task<RouterRows> readMembers(RouterCommandFn commands, QStringList words) {
    std::exception_ptr first;
    try {
        co_return co_await commands(words, kEnforcementDeadline);
    } catch (...) {
        // The error is kept and handled after the block because C++ does not allow co_await inside
        // a catch handler.
        first = std::current_exception();
    }
    const RouterRows counted = co_await commands(CheckReads::countForm(words), kEnforcementDeadline);
    const qint64 n = CommandExecutorService::countFrom(counted).value_or(counted.size());
    // Only a count of zero turns the failed print into an empty list. With a count of 3 there are
    // members that were not read, so the first failure is raised again instead of reporting the
    // lists as empty.
    if (n == 0) co_return RouterRows{};
    std::rethrow_exception(first);
}

} // namespace
} // namespace qm::usage_counters_detail

namespace qm {

bool UsageCountersAudit::rulesNeedWork() const { return countersNeedWork(statuses, retiredIds); }

// The number itself is not checked here. Each status present must be current, so a single rule
// that is not applicable, such as one waiting on QM_WAN, makes this false.
bool UsageCountersAudit::allTen() const {
    if (!healthy()) return false;
    for (const UsageCounterStatus& s : statuses)
        if (s.state != CounterState::current) return false;
    return true;
}

bool UsageCountersAudit::waitingOnWan() const {
    if (error) return false;
    for (const UsageCounterStatus& s : statuses)
        if (s.rule.needsQmWan && s.state == CounterState::notApplicable) return true;
    return false;
}

QStringList UsageCountersAudit::invalid() const { return invalidCounters(statuses, usage_counters_detail::keyOf); }

QStringList UsageCountersAudit::toFix() const { return countersToFix(statuses, usage_counters_detail::keyOf); }

QString UsageCountersAudit::toString() const {
    if (error) return QStringLiteral("UsageCountersAudit(error: ") + *error + QLatin1Char(')');
    QString out =
        countersText(QStringLiteral("UsageCountersAudit"), statuses, retiredIds, usage_counters_detail::keyOf);
    if (waitingOnWan()) out += QStringLiteral(", ") + usage_counters_detail::kWaitText;
    if (!hasHotspot) out += QStringLiteral(", no QM_HOTSPOT list");
    return out + QLatin1Char(')');
}

// A read error comes first and stands alone; otherwise the failed writes are joined into one text,
// and none means no problem.
std::optional<QString> UsageCountersInstallResult::problem() const {
    if (error) return error;
    if (failures.isEmpty()) return std::nullopt;
    return failures.join(QStringLiteral("; "));
}

// With 2 added, 1 removed and 1 failure this gives "2 added, 1 removed, 1 failed", followed by the
// wait text when rules wait on QM_WAN.
QString UsageCountersInstallResult::summary() const {
    if (error) return *error;
    QString s = QStringLiteral("%1 added, %2 removed").arg(added).arg(removed);
    if (!failures.isEmpty()) s += QStringLiteral(", %1 failed").arg(failures.size());
    if (waitingOnWan) s += QStringLiteral(" - ") + usage_counters_detail::kWaitText;
    return s;
}

// Lists the interfaces of enabled hotspot servers that are not in QM_HOTSPOT, each once and in
// server order. Servers on bridge1, bridge1 and vlan20 with only vlan20 in the list give just
// bridge1.
QStringList UsageCountersService::hotspotOutsideOf(const RouterRows& hotspotServers, const RouterRows& members) {
    QSet<QString> inList;
    for (const RouterRow& m : members)
        if (rowText(m, QStringLiteral("list")).trimmed() == QLatin1String("QM_HOTSPOT"))
            inList.insert(rowText(m, QStringLiteral("interface")).trimmed());
    QStringList out;
    for (const RouterRow& s : hotspotServers) {
        if (counterFlag(s, QStringLiteral("disabled"))) continue;
        const QString i = rowText(s, QStringLiteral("interface")).trimmed();
        if (i.isEmpty() || inList.contains(i) || out.contains(i)) continue;
        out << i;
    }
    return out;
}

UsageCountersAudit UsageCountersService::evaluate(const RouterRows& mangle, bool hasHotspot,
                                                  const QStringList& hotspotOutside, bool hasWan) {
    using namespace usage_counters_detail;
    UsageCountersAudit a;
    a.hasHotspot = hasHotspot;
    a.hasWan = hasWan;
    a.hotspotOutside = hotspotOutside;
    RouterRows considered;
    for (const RouterRow& r : mangle)
        if (!setAside(comment(r))) considered.append(r);
    QSet<QString> v1;
    for (const UsageCounter c : allUsageCounters()) v1.insert(usageCounterV1Comment(c));
    for (const RouterRow& r : considered) {
        const QString id = rowText(r, QStringLiteral(".id")).trimmed();
        // An old-version rule is retired only on an exact comment match. A row without an id is
        // passed over, since a removal has to name one.
        if (!id.isEmpty() && v1.contains(comment(r))) a.retiredIds << id;
    }
    for (const UsageCounter c : allUsageCounters()) {
        const UsageCounterRule rule = usageCounterRuleFor(c);
        a.statuses << classify(rule, considered, hasHotspot, hasWan);
        // Judged a second time as if QM_WAN had members, to learn what would still need work once
        // it does. A rule whose row is already current on the router is therefore not pending.
        if (!hasWan && rule.needsQmWan && classify(rule, considered, hasHotspot, true).state != CounterState::current)
            a.pendingOnWan << rule.key;
    }
    return a;
}

QList<QStringList> UsageCountersService::plan(const RouterRows& mangle, const UsageCountersAudit& audit) {
    // The ids of set-aside rows are gathered again from the mangle rows, so the plan never removes
    // them whatever ids the audit passed in carries.
    QSet<QString> kept;
    for (const RouterRow& r : mangle)
        if (usage_counters_detail::setAside(usage_counters_detail::comment(r)))
            kept.insert(rowText(r, QStringLiteral(".id")).trimmed());
    QStringList removing;
    QList<CounterAdd> adds;
    for (const QString& id : audit.retiredIds)
        if (!kept.contains(id)) removing << id;
    for (const UsageCounterStatus& s : audit.statuses) {
        // Extra rows are removed whatever the rule's state, even when it is current or not
        // applicable; only a missing or drifted rule is added.
        for (const QString& id : s.extraIds)
            if (!kept.contains(id)) removing << id;
        if (s.state == CounterState::missing || s.state == CounterState::drifted)
            adds << CounterAdd{s.rule.body, s.rule.comment};
    }
    return planCounterSentences(mangle, removing, adds);
}

// With `reads` the tables come through the caller's shared reads, without it from commands of its
// own. A failed mangle or member read is thrown to the caller, since no rule can be judged without
// them; a failed server read is not.
QCoro::Task<UsageCountersService::Reading> UsageCountersService::read(CheckReads* reads) {
    Reading r;
    const QString manglePrint = FirewallMangle::sentences().command(QStringLiteral("print"));
    const QString membersPrint = InterfaceListMembers::sentences().command(QStringLiteral("print"));
    const QString hotspotPrint = HotspotServers::sentences().command(QStringLiteral("print"));
    RouterRows members;
    if (reads) {
        const QStringList mangleWords{manglePrint};
        const QStringList memberWords{membersPrint};
        r.mangle = co_await reads->shared(mangleWords);
        members = co_await reads->shared(memberWords);
    } else {
        const QStringList mangleWords{manglePrint};
        const QStringList memberWords{membersPrint, QStringLiteral("=.proplist=list,interface")};
        r.mangle = co_await readOrCountedEmpty(commands_, mangleWords);
        members = co_await usage_counters_detail::readMembers(commands_, memberWords);
    }
    // One member row is enough for a list to count, so a list that exists but has no members is
    // treated as absent.
    for (const RouterRow& m : members) {
        const QString list = rowText(m, QStringLiteral("list")).trimmed();
        if (list == QLatin1String("QM_WAN")) r.hasWan = true;
        if (list == QLatin1String("QM_HOTSPOT")) r.hasHotspot = true;
    }
    RouterRows servers;
    const QStringList sharedServers{hotspotPrint};
    const QStringList ownServers{hotspotPrint, QStringLiteral("=.proplist=interface,disabled")};
    try {
        if (reads)
            servers = co_await reads->shared(sharedServers);
        else
            servers = co_await commands_(ownServers, kEnforcementDeadline);
    } catch (...) {
        // Without the servers only the list of uncounted interfaces stays empty.
        servers.clear();
    }
    r.hotspotOutside = hotspotOutsideOf(servers, members);
    co_return r;
}

QCoro::Task<UsageCountersAudit> UsageCountersService::audit(CheckReads* reads) {
    UsageCountersAudit a;
    try {
        const Reading r = co_await read(reads);
        a = evaluate(r.mangle, r.hasHotspot, r.hotspotOutside, r.hasWan);
    } catch (...) {
        // Starts from a blank audit so that a failure carries only its error and no half-filled
        // statuses.
        a = UsageCountersAudit{};
        a.error = mangleReadFailure(std::current_exception());
    }
    qCDebug(lcEnforcement).noquote() << "[UsageCounters] " + a.toString();
    co_return a;
}

QCoro::Task<UsageCountersInstallResult> UsageCountersService::install() {
    UsageCountersInstallResult result;
    // Passes no shared reads, so the plan rests on rows fetched for this install. The error is
    // written through a pointer into `result`, which must stay in place until the await below is
    // done.
    auto reading = mangleReading(read(nullptr), &result.error);
    const std::optional<Reading> r = co_await std::move(reading);
    // Without a reading nothing is sent: planning against unknown rows could add rules that are
    // already there.
    if (!r) {
        qCDebug(lcEnforcement).noquote() << "[UsageCounters] " + result.summary();
        co_return result;
    }
    const UsageCountersAudit a = evaluate(r->mangle, r->hasHotspot, r->hotspotOutside, r->hasWan);
    const CounterWrites w = co_await sendCounterPlan(commands_, plan(r->mangle, a));
    result.added = w.added;
    result.removed = w.removed;
    result.failures = w.failures;
    // Taken from the audit made before the writes, which cannot change it because they touch the
    // counters and not the interface lists.
    result.waitingOnWan = a.waitingOnWan();
    qCDebug(lcEnforcement).noquote() << "[UsageCounters] " + result.summary();
    co_return result;
}

} // namespace qm
