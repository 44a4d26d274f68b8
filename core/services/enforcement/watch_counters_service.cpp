/*
 * Judges the watch counter rows of the mangle table and the members of the interface list QM_WAN,
 * and writes what is out of step. One reading feeds both: its mangle rows go through evaluate into
 * an audit, and its tables go through qmWanAudit into the list's additions and removals. An audit
 * stops there, while install also plans the counter sentences and sends them behind the list's
 * writes. Whether QM_WAN has a member decides how the rules that depend on it are judged, so
 * install works with the membership its own writes should lead to, and afterwards corrects it by
 * what really landed.
 */
#include "core/services/enforcement/watch_counters_service.h"

#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/queued_sentences.h"
#include "core/services/enforcement/enforcement_log.h"
#include "core/services/enforcement/enforcement_reads.h"

namespace qm::watch_counters_detail {
namespace {

QString nameOf(const WatchCounterRule& rule) { return watchCounterName(rule.counter); }

// The third argument is true for a rule that does not depend on QM_WAN, and for a dependent rule
// only when the list has a member. With hasWan false, a rule with needsQmWan unset is still judged
// as usual, while the others are judged as lacking their list.
WatchCounterStatus classify(const WatchCounterRule& rule, const RouterRows& rows, bool hasWan) {
    const CounterJudgement j =
        classifyCounter(rule.comment, rows, !rule.needsQmWan || hasWan,
                        [&rule](const RouterRow& r) { return watchCounterBodyMatches(rule, r.toMap()); });
    return WatchCounterStatus{rule, j.state, j.extraIds, j.invalid};
}

} // namespace
} // namespace qm::watch_counters_detail

namespace qm {

QString watchCounterName(WatchCounter counter) {
    switch (counter) {
    case WatchCounter::dns: return QStringLiteral("dns");
    case WatchCounter::out: return QStringLiteral("out");
    case WatchCounter::log: return QStringLiteral("log");
    }
    // Reached only by a value outside the three enumerators. Having no default case lets a
    // compiler warn when an enumerator is added without a name.
    return QString();
}

bool WatchCountersAudit::rulesNeedWork() const { return countersNeedWork(statuses, retiredIds); }

// Counts the members as they will stand after the pending writes: 1 member, 1 to add and 1 to
// remove gives 1, so true, while 1 member with only that one to remove gives 0, so false. Without
// an audit of the list, the membership seen in the reading is all there is to go by.
bool WatchCountersAudit::qmWanWillHaveMember() const {
    if (!qmWan) return hasWan;
    return qmWan->members.size() + qmWan->toAdd.size() - qmWan->toRemove.size() > 0;
}

QStringList WatchCountersAudit::invalid() const { return invalidCounters(statuses, watch_counters_detail::nameOf); }

QStringList WatchCountersAudit::toFix() const { return countersToFix(statuses, watch_counters_detail::nameOf); }

QString WatchCountersAudit::toString() const {
    if (error) return QStringLiteral("WatchCountersAudit(error: ") + *error + QLatin1Char(')');
    QString out =
        countersText(QStringLiteral("WatchCountersAudit"), statuses, retiredIds, watch_counters_detail::nameOf);
    if (!hasWan) out += QStringLiteral(", QM_WAN has no member");
    // The list's own audit and its read error exclude each other here; when neither is set,
    // nothing is said about the list's tables.
    if (qmWan)
        out += QStringLiteral(", ") + qmWan->toString();
    else if (qmWanError)
        out += QStringLiteral(", QM_WAN not read");
    return out + QLatin1Char(')');
}

QString WatchCountersInstallResult::summary() const {
    // An error stands alone, since the counts say nothing about an install that was stopped.
    if (error) return *error;
    QString s = QStringLiteral("%1 added, %2 removed").arg(added).arg(removed);
    if (!wanAdded.isEmpty()) s += QStringLiteral(", QM_WAN += ") + wanAdded.join(QStringLiteral(", "));
    if (!wanRemoved.isEmpty()) s += QStringLiteral(", QM_WAN -= ") + wanRemoved.join(QStringLiteral(", "));
    if (!failures.isEmpty()) s += QStringLiteral(", %1 failed").arg(failures.size());
    if (noWan) s += QStringLiteral(" - QM_WAN has no member, dns rule only");
    return s;
}

WatchCountersService::WatchCountersService(RouterCommandFn commands) : commands_(std::move(commands)) {}

// Works on rows already read and sends nothing. The three QM_WAN arguments are only stored in the
// audit; the rules are judged by hasWan alone, which is why install can pass a predicted
// membership and leave the rest out.
WatchCountersAudit WatchCountersService::evaluate(const RouterRows& mangle, bool hasWan,
                                                  std::optional<QmWanAudit> qmWan,
                                                  std::optional<QmWanTables> qmWanTables,
                                                  std::optional<QString> qmWanError) {
    WatchCountersAudit a;
    a.hasWan = hasWan;
    a.qmWan = std::move(qmWan);
    a.qmWanTables = std::move(qmWanTables);
    a.qmWanError = std::move(qmWanError);
    for (const RouterRow& r : mangle) {
        const QString id = rowText(r, QStringLiteral(".id")).trimmed();
        // A retired row without an id is passed over, because a removal has to name the row by its
        // id.
        if (!id.isEmpty() && isRetiredWatchCounterComment(rowText(r, QStringLiteral("comment")).trimmed()))
            a.retiredIds << id;
    }
    for (const WatchCounter c : allWatchCounters())
        a.statuses << watch_counters_detail::classify(watchCounterRuleFor(c), mangle, hasWan);
    return a;
}

// Retired rows and surplus copies are collected for removal, and each missing or drifted rule is
// added from its own body and comment. A rule in another state adds nothing but can still give up
// its extra copies. The order of the sentences is left to planCounterSentences, which gets the
// mangle rows for it.
QList<QStringList> WatchCountersService::plan(const RouterRows& mangle, const WatchCountersAudit& audit) {
    QStringList removing = audit.retiredIds;
    QList<CounterAdd> adds;
    for (const WatchCounterStatus& s : audit.statuses) {
        removing << s.extraIds;
        if (s.state == CounterState::missing || s.state == CounterState::drifted)
            adds << CounterAdd{s.rule.body, s.rule.comment};
    }
    return planCounterSentences(mangle, removing, adds);
}

// Picks one of three ways to read. Without a CheckReads the words go straight to the router; with
// one and a key, the shared reading under that key is used; with one and an empty key, the words
// are run through it. The lists are taken by value so that the coroutine keeps its own copies
// while it is suspended.
QCoro::Task<RouterRows> WatchCountersService::fetch(CheckReads* reads, QStringList words, QStringList sharedKey) {
    if (!reads) co_return co_await readOrCountedEmpty(commands_, words);
    if (!sharedKey.isEmpty()) co_return co_await reads->shared(sharedKey);
    co_return co_await reads->run(words);
}

// A failure to read the mangle table or the list members leaves this coroutine as an exception,
// since no counter can be judged without them. The later tables serve only the QM_WAN audit, so
// their failure is caught and kept as text beside the rows already read.
QCoro::Task<WatchCountersService::Reading> WatchCountersService::read(CheckReads* reads) {
    Reading r;
    const QStringList manglePrint{FirewallMangle::sentences().command(QStringLiteral("print"))};
    const QString membersPrint = InterfaceListMembers::sentences().command(QStringLiteral("print"));
    const QStringList membersShared{membersPrint};
    const QStringList membersOwn{membersPrint, QStringLiteral("=.proplist=.id,list,interface,comment,dynamic")};
    if (reads) {
        r.mangle = co_await reads->shared(manglePrint);
        r.members = co_await reads->shared(membersShared);
    } else {
        r.mangle = co_await readOrCountedEmpty(commands_, manglePrint);
        r.members = co_await readOrCountedEmpty(commands_, membersOwn);
    }
    // One row naming the list is enough. A QM_WAN list that exists without members has no row here
    // and counts as having none.
    for (const RouterRow& m : r.members)
        if (rowText(m, QStringLiteral("list")).trimmed() == QLatin1String("QM_WAN")) r.hasWan = true;

    const QString routePrint = IpRoutes::sentences().command(QStringLiteral("print"));
    const QStringList listsOwn{InterfaceLists::sentences().command(QStringLiteral("print")),
                               QStringLiteral("=.proplist=name")};
    // This sentence is also its own shared key: the query for the default route is part of what is
    // asked, so the key must carry it too. The keys for hotspots, VLANs and addresses are the bare
    // print commands, without a proplist.
    const QStringList routes{routePrint, QStringLiteral("?dst-address=0.0.0.0/0")};
    const QStringList interfaces{Interfaces::sentences().command(QStringLiteral("print")),
                                 QStringLiteral("=.proplist=name,type")};
    const QString hotspotPrint = HotspotServers::sentences().command(QStringLiteral("print"));
    const QStringList hotspots{hotspotPrint, QStringLiteral("=.proplist=interface")};
    const QString vlanPrint = VlanInterfaces::sentences().command(QStringLiteral("print"));
    const QStringList vlans{vlanPrint, QStringLiteral("=.proplist=name,interface")};
    const QString addressPrint = IpAddresses::sentences().command(QStringLiteral("print"));
    const QStringList addresses{addressPrint, QStringLiteral("=.proplist=address,interface,disabled")};
    const QStringList arp{IpArp::sentences().command(QStringLiteral("print")),
                          QStringLiteral("=.proplist=address,interface")};
    const QStringList none;
    const QStringList hotspotsKey{hotspotPrint};
    const QStringList vlansKey{vlanPrint};
    const QStringList addressesKey{addressPrint};
    QmWanTables t;
    try {
        t.members = rowMaps(r.members);
        // The names of the interface lists are read only without a CheckReads. In a shared check
        // t.lists keeps its empty start value.
        if (!reads) t.lists = rowMaps(co_await fetch(reads, listsOwn, none));
        t.routes = rowMaps(co_await fetch(reads, routes, routes));
        t.interfaces = rowMaps(co_await fetch(reads, interfaces, none));
        t.hotspots = rowMaps(co_await fetch(reads, hotspots, hotspotsKey));
        t.vlans = rowMaps(co_await fetch(reads, vlans, vlansKey));
        // Addresses are read only when the tables so far leave a question open, and the ARP table
        // only when the addresses do not settle it. The second test must stay inside the first,
        // because it looks at t with the addresses filled in.
        if (qmWanNeedsAddressLookup(t)) {
            t.addresses = rowMaps(co_await fetch(reads, addresses, addressesKey));
            if (qmWanNeedsArpLookup(t)) t.arp = rowMaps(co_await fetch(reads, arp, none));
        }
        r.tables = t;
    } catch (...) {
        // Tables are handed on whole or not at all, so a list audit is never built on half of
        // them.
        r.tables.reset();
        r.tablesError =
            QStringLiteral("Could not read the internet lines: ") + enforcementFailure(std::current_exception());
    }
    co_return r;
}

QCoro::Task<WatchCountersAudit> WatchCountersService::audit(CheckReads* reads) {
    WatchCountersAudit a;
    try {
        const Reading r = co_await read(reads);
        std::optional<QmWanAudit> wan;
        if (r.tables) wan = qmWanAudit(*r.tables);
        a = evaluate(r.mangle, r.hasWan, wan, r.tables, r.tablesError);
    } catch (...) {
        // Whatever was filled in before the failure is dropped. hasWan is set to true so that a
        // failed reading does not pass for a list found without members.
        a = WatchCountersAudit{};
        a.hasWan = true;
        a.error = mangleReadFailure(std::current_exception());
    }
    qCDebug(lcEnforcement).noquote() << "[WatchCounters] " + a.toString();
    co_return a;
}

QCoro::Task<WatchCountersInstallResult> WatchCountersService::install() {
    WatchCountersInstallResult result;
    // The error is written through a pointer into result, which lives in this coroutine's frame
    // and so stays valid while the reading is awaited. An empty optional means that the reading
    // failed and nothing has been written.
    auto reading = mangleReading(read(nullptr), &result.error);
    const std::optional<Reading> r = co_await std::move(reading);
    if (!r) {
        qCDebug(lcEnforcement).noquote() << "[WatchCounters] " + result.summary();
        co_return result;
    }
    // The uplink list's writes and the counters' go queued at once, so that an
    // install once started reaches this router whole; the counters are planned
    // for the list as those writes leave it.
    QList<QStringList> wanWrites;
    std::optional<QmWanAudit> wan;
    bool hasWan = r->hasWan;
    if (r->tables) {
        wan = qmWanAudit(*r->tables);
        if (wan->needsWrite()) wanWrites = qmWanWrites(*wan);
        // The membership expected once the writes have landed: with no member and 1 to add it is 0
        // + 1 - 0 = 1, so the counters that need the list are planned in the same install instead
        // of waiting for the next one. If the tables could not be read, the membership seen in the
        // reading stands.
        hasWan = wan->members.size() + wan->toAdd.size() - wan->toRemove.size() > 0;
    }
    const QList<QStringList> counters = plan(r->mangle, evaluate(r->mangle, hasWan));
    // Outcomes are matched to sentences by position below, so the list's writes must stay in front
    // of the counters'.
    std::vector<CommandOutcome> outcomes = co_await sendQueued(commands_, wanWrites + counters, kDeadline);
    // Reads wan without testing it, so it may be called only for a sentence from wanWrites, which
    // is filled only when wan is set. A removal carries just the row id; the interface name for
    // the report has to come from the audit.
    const auto removedName = [&wan](const QStringList& w) {
        const QString id = sentenceWord(w, QStringLiteral(".id"));
        for (const QmWanMember& m : wan->toRemove)
            if (m.id == id) return m.interface;
        return QString();
    };
    // Goes only through the list's share of the outcomes. A command that neither adds nor removes
    // a member is taken as the creation of the list, and its success is not reported by itself.
    for (qsizetype i = 0; i < wanWrites.size(); ++i) {
        const QStringList& w = wanWrites[i];
        const QString command = w.value(0);
        const std::exception_ptr& error = outcomes[static_cast<std::size_t>(i)].error;
        if (!error) {
            if (command.endsWith(QLatin1String("/member/add")))
                result.wanAdded << sentenceWord(w, QStringLiteral("interface"));
            else if (command.endsWith(QLatin1String("/member/remove")))
                result.wanRemoved << removedName(w);
            continue;
        }
        const QString cut = enforcementFailure(error);
        if (command.endsWith(QLatin1String("/member/add")))
            result.failures << QStringLiteral("could not add ") + sentenceWord(w, QStringLiteral("interface")) +
                                   QStringLiteral(" to QM_WAN: ") + cut;
        else if (command.endsWith(QLatin1String("/member/remove")))
            result.failures << QStringLiteral("could not remove ") + removedName(w) + QStringLiteral(" from QM_WAN: ") +
                                   cut;
        else
            result.failures << QStringLiteral("could not create the QM_WAN list: ") + cut;
    }
    // Replaces the forecast with what landed. With no member and a failed addition this is 0 + 0 -
    // 0, so noWan is reported although the counters were planned as if the addition would succeed.
    if (wan) hasWan = wan->members.size() + result.wanAdded.size() - result.wanRemoved.size() > 0;
    // Drops the list's outcomes so that the first one left belongs to the first counter sentence,
    // as judgeCounterPlan receives the two side by side.
    outcomes.erase(outcomes.begin(), outcomes.begin() + wanWrites.size());
    const CounterWrites w = co_await judgeCounterPlan(commands_, counters, std::move(outcomes));
    result.added = w.added;
    result.removed = w.removed;
    // Appended after the list's failures, which keeps the order promised for the field.
    result.failures << w.failures;
    result.noWan = !hasWan;
    qCDebug(lcEnforcement).noquote() << "[WatchCounters] " + result.summary();
    co_return result;
}

} // namespace qm
