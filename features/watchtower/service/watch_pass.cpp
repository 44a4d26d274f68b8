/*
 * Reads the router's lists that the watch rules judge into one WatchTables, one after another, and
 * reports progress on the way. A full pass runs tables and then withConnections; a counter pass
 * keeps earlier tables and renews the counters and uptime before the same last step. A list that
 * cannot be read stays absent and the pass goes on, while an abandoned pass or a changed router
 * throws at the next boundary. All reads share one time budget that starts when the WatchPass is
 * built, so one object serves one pass.
 */
#include "features/watchtower/service/watch_pass.h"

#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/menus/watch_menus.h"
#include "core/scripts/counter_rules.h"
#include "core/scripts/lockout_script.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/outcome_task.h"
#include "features/watchtower/model/watch_rules.h"

namespace qm {

namespace watch_pass_detail {
namespace {

// Takes the list by value, so the caller's sentence stays as it was and can be used again for the
// row read.
QStringList withWord(QStringList words, const QString& word) {
    words << word;
    return words;
}

// Gives a list of one word, so it can be appended to a sentence: "interface" and "list" become
// "=.proplist=interface,list".
QStringList proplist(const QStringList& keys) { return {QStringLiteral("=.proplist=") + keys.join(QLatin1Char(','))}; }

// Used by the first read and by the recheck, as are the active and connection sentences below, so
// that both readings carry the same fields.
QStringList hostsWords() {
    return HotspotHosts::sentences().printWords(
        MenuQuery().only({".id", "mac-address", "address", "to-address", "authorized", "bypassed"}));
}

QStringList activeWords() {
    return HotspotActive::sentences().printWords(MenuQuery().only({".id", "user", "address", "mac-address", "uptime"}));
}

QStringList connectionWords() {
    return FirewallConnections::sentences().printWords(
        MenuQuery().only({"src-address", "dst-address", "reply-src-address", "orig-bytes", "repl-bytes", "protocol",
                          "tcp-state", "assured"}));
}

QStringList userWords() {
    return HotspotUsers::sentences().printWords(
        MenuQuery().only({".id", "name", "profile", "comment", "disabled", "limit-uptime", "limit-bytes-total"}));
}

QStringList uptimeWords() { return SystemResource::sentences().printWords(MenuQuery().only({"uptime"})); }

// A failed read and an empty reply both give no uptime.
std::optional<QString> uptimeOf(const std::optional<RouterRows>& resource) {
    if (!resource || resource->isEmpty()) return std::nullopt;
    return strOf(resource->first(), QStringLiteral("uptime"));
}

// A copy with other connections: with rows it has no note; without, no earlier read.
WatchTables withConnectionRows(WatchTables t, std::optional<RouterRows> connections,
                               std::optional<WatchNote> note = std::nullopt,
                               std::optional<QString> noteArg = std::nullopt) {
    t.connections = std::move(connections);
    // The tables may come from an earlier pass, so its previous connections and recheck time are
    // cleared in either case; otherwise old rows would be compared with the new ones.
    t.connectionsBefore.reset();
    t.recheckAfter.reset();
    if (t.connections) {
        t.note.reset();
        t.noteArg.reset();
    } else {
        t.note = note;
        t.noteArg = std::move(noteArg);
    }
    return t;
}

// Evaluates the whole rule set and picks one finding by position, which relies on the findings
// standing in the order of the WatchRule values.
bool throughFound(const WatchTables& t) { return !evaluateWatch(t).at(int(WatchRule::trafficThrough)).items.isEmpty(); }

} // namespace
} // namespace watch_pass_detail

// The lists of one pass, counted for its progress.
class WatchPass::Reader {
public:
    // After an attempt exactly one of the two is set: the rows of a reply, or the failure that
    // took their place.
    struct Attempt {
        std::optional<RouterRows> rows;
        std::exception_ptr failure;
    };

    Reader(BoundRouter router, Clock& clock, WatchPassProgress& progress, std::function<void()> changed)
        : router_(std::move(router)), clock_(clock), startedAt_(clock.monotonic()), progress_(progress),
          changed_(std::move(changed)) {}

    // Asked before a list is started; it does not cut off one already running, so a pass can
    // exceed the budget by the length of its last read.
    bool budgetSpent() const { return clock_.monotonic() - startedAt_ > kBudget; }

    QCoro::Task<Attempt> attempt(QStringList words, std::chrono::milliseconds deadline) {
        ++progress_.started;
        Attempt out;
        const BoundRouter router = router_;
        try {
            // The outer wait is longer than the command's own deadline by kMargin, which gives the
            // command time to report its own timeout first.
            out.rows = co_await withDeadline(clock_, deadline + kMargin, router.execute(std::move(words), deadline));
        } catch (...) {
            // A list that fails stays absent; its rule reports itself not checked.
            out.failure = std::current_exception();
        }
        // Counted for failures too, and before a router switch is thrown on, so finished catches
        // up with started after every attempt.
        ++progress_.finished;
        if (changed_) changed_();
        // Nothing more is read from a router the shop left.
        if (out.failure && isRouterSwitched(out.failure)) std::rethrow_exception(out.failure);
        co_return out;
    }

    // Absent means either that the budget was spent or that the read failed; the reason is dropped
    // here. A list skipped for the budget does not count as started.
    QCoro::Task<std::optional<RouterRows>> list(QStringList words, std::chrono::milliseconds deadline = kListDeadline) {
        if (budgetSpent()) co_return std::nullopt;
        const Attempt a = co_await attempt(std::move(words), deadline);
        co_return a.rows;
    }

    // Counts first and reads the rows only when there may be some. A count of zero gives an empty
    // table, which says the list was checked, while a failed read gives none. Both sentences share
    // the same query, so the fields come separately in props and are added to the row read alone.
    QCoro::Task<std::optional<RouterRows>> gated(QStringList words, QStringList props) {
        const QStringList countWords = watch_pass_detail::withWord(words, QString::fromLatin1("=count-only="));
        const QStringList rowWords = words + props;
        const std::optional<RouterRows> counted = co_await list(countWords);
        if (!counted) co_return std::nullopt;
        // An unreadable count is not equal to 0, so the rows are read in that case.
        if (CommandExecutorService::countFrom(*counted) == 0) co_return RouterRows();
        const std::optional<RouterRows> rows = co_await list(rowWords);
        co_return rows;
    }

    // Reads the user list again until it holds as many distinct names as the router counted, up to
    // kMaxUserReads times. With a count of 500 and 480 names from the first read, a second read
    // that brings the other 20 ends the loop. If the names still fall short after the last read,
    // the merged rows are returned as they are.
    QCoro::Task<std::optional<RouterRows>> users() {
        const QStringList countWords = HotspotUsers::sentences().countWords();
        const QStringList rowWords = watch_pass_detail::userWords();
        const std::optional<RouterRows> counted = co_await list(countWords);
        // Stays -1 when the count is missing or not a number; the loop then ends after one read,
        // as there is nothing to compare with.
        qint64 expected = -1;
        if (counted && !counted->isEmpty()) {
            bool ok = false;
            const qint64 n = strOf(counted->first(), QStringLiteral("ret")).toLongLong(&ok);
            if (ok) expected = n;
        }
        QHash<QString, RouterRow> byName;
        QStringList order;
        for (int i = 0; i < kMaxUserReads; ++i) {
            const std::optional<RouterRows> rows = co_await list(rowWords);
            if (!rows) {
                // A first read that fails leaves the list absent. A later failure keeps the users
                // gathered so far.
                if (i == 0) co_return std::nullopt;
                break;
            }
            for (const RouterRow& row : *rows) {
                const QString name = strOf(row, QStringLiteral("name"));
                // order holds each name once, in the order first seen, because a QHash has no
                // stable order. A repeated name keeps its place but takes the newer row.
                if (!byName.contains(name)) order << name;
                byName.insert(name, row);
            }
            if (expected < 0 || byName.size() >= expected) break;
        }
        RouterRows out;
        out.reserve(order.size());
        for (const QString& name : order) out << byName.value(name);
        co_return out;
    }

    // Three states: rows with present true, no rows with present false when the router has no
    // IPv6, and both absent when the read failed or was skipped.
    struct Ipv6Read {
        std::optional<RouterRows> rows;
        std::optional<bool> present;
    };

    QCoro::Task<Ipv6Read> ipv6() {
        if (budgetSpent()) co_return Ipv6Read{};
        const QStringList words =
            Ipv6Addresses::sentences().printWords(MenuQuery().only({".id", "address", "interface", "disabled"}));
        const Attempt a = co_await attempt(words, kListDeadline);
        if (a.rows) co_return Ipv6Read{a.rows, true};
        // A refusal that says the router has no IPv6 is an answer, so it gives an empty table
        // instead of an absent one. This is why attempt is called directly: list would drop the
        // failure.
        if (a.failure && Ipv6Addresses::refusalSaysNoIpv6(a.failure, words)) co_return Ipv6Read{RouterRows{}, false};
        co_return Ipv6Read{};
    }

private:
    BoundRouter router_;
    Clock& clock_;
    std::chrono::milliseconds startedAt_;
    WatchPassProgress& progress_;
    std::function<void()> changed_;
};

// Members are initialised in the order the class declares them. The reader copies router_ and
// changed_, so these have to come before reader_ there. It also holds a reference to progress_,
// which it updates with each read.
WatchPass::WatchPass(BoundRouter router, Clock& clock, std::function<void()> changed)
    : router_(std::move(router)), clock_(clock), changed_(std::move(changed)),
      reader_(std::make_unique<Reader>(router_, clock_, progress_, changed_)) {}

// Defined here because destroying the unique_ptr needs the complete Reader, which is declared in
// this file.
WatchPass::~WatchPass() = default;

// Both kinds of pass use this one sentence, so counter rows from different readings have the same
// fields and can be compared.
QStringList WatchPass::manglePrint() {
    QStringList keys{QStringLiteral("comment"), QStringLiteral("bytes"), QStringLiteral("packets"),
                     QStringLiteral("disabled"), QStringLiteral("invalid")};
    keys += watchCounterExtraFields();
    return FirewallMangle::sentences().printWords(MenuQuery().only(keys));
}

void WatchPass::setStep(WatchStep step) {
    progress_.step = step;
    if (changed_) changed_();
}

// Called between groups of reads and after waits. Abandoning a pass therefore takes effect at the
// next boundary and does not interrupt a list already under way.
void WatchPass::boundary() const {
    if (abandoned_) throw AppException(QStringLiteral("The watch pass was left."), FailureKind::general);
    router_.ensureCurrent();
}

void WatchPass::applyBefore(WatchTables& t, const std::optional<WatchReading>& before) const {
    // Cleared before the test, so tables reused from an earlier pass do not keep an older reading
    // when the new one is missing or from another router.
    t.counterRowsBefore.reset();
    t.uptimeBefore.reset();
    // Growth is judged only between two readings of the same router.
    if (!before || !router_.holds(before->routerId)) return;
    t.counterRowsBefore = before->rows;
    t.uptimeBefore = before->uptime;
}

QCoro::Task<Outcome<WatchTables>> WatchPass::readAll(bool connections, std::optional<WatchReading> before) {
    // 16 takes each gated list as one read, its count, and the users as a count and one read. A
    // gated list that has rows, or a repeated user read, adds to started beyond this. The further
    // 2 are the connection count and the connection rows.
    progress_.planned = 16 + (connections ? 2 : 0);
    progress_.step = WatchStep::hotspot;
    // The lambda captures nothing and receives the pass as a parameter, because parameters are
    // copied into the coroutine's frame while captures would stay in the closure.
    auto read = [](WatchPass* pass, std::optional<WatchReading> was, bool withRows) -> QCoro::Task<WatchTables> {
        WatchTables t = co_await pass->tables(std::move(was));
        co_return co_await pass->withConnections(std::move(t), withRows);
    };
    co_return co_await outcomeOf(read(this, std::move(before), connections));
}

QCoro::Task<Outcome<WatchTables>> WatchPass::readCounters(WatchTables earlier, bool connections,
                                                          std::optional<WatchReading> before) {
    // The counters and the uptime make 2; counting and reading the connections add 2 more.
    progress_.planned = 2 + (connections ? 2 : 0);
    progress_.step = WatchStep::counters;
    auto read = [](WatchPass* pass, WatchTables old, std::optional<WatchReading> was,
                   bool withRows) -> QCoro::Task<WatchTables> {
        WatchTables t = co_await pass->counters(std::move(old), std::move(was));
        co_return co_await pass->withConnections(std::move(t), withRows);
    };
    co_return co_await outcomeOf(read(this, std::move(earlier), std::move(before), connections));
}

QCoro::Task<WatchTables> WatchPass::tables(std::optional<WatchReading> before) {
    using namespace watch_pass_detail;
    const QStringList hotspots =
        HotspotServers::sentences().printWords(MenuQuery().only({".id", "name", "interface", "disabled"}));
    const QStringList hosts = hostsWords();
    const QStringList active = activeWords();
    // Left without a field list, since gated also sends this sentence with a count.
    const QStringList bindings = HotspotIpBindings::sentences().printWords();
    const QStringList bindingProps =
        proplist({".id", "mac-address", "address", "to-address", "type", "comment", "disabled"});
    const QStringList records =
        AddressLists::sentences().printWords(MenuQuery().where("list", QString::fromLatin1(kLockoutRecordList)));
    const QStringList recordProps = proplist({".id", "comment"});
    const QStringList garden = HotspotWalledGarden::sentences().printWords(
        MenuQuery().only({".id", "server", "dst-host", "path", "comment", "disabled"}));
    const QStringList gardenIp = HotspotWalledGardenIp::sentences().printWords(
        MenuQuery().only({".id", "server", "dst-address", "dst-host", "action", "comment", "disabled"}));
    // RouterOS joins query words with "and" by default, and no row is in both lists at once. The
    // word "?#|" joins the two conditions with "or", so it has to follow both of them.
    const QStringList members =
        InterfaceListMembers::sentences().printWords(MenuQuery().where("list", "QM_WAN").where("list", "WAN")) +
        QStringList{QStringLiteral("?#|")} + proplist({"interface", "list"});
    // The same "or" joins the two server names, for leases of either one.
    const QStringList leases =
        DhcpLeases::sentences().printWords(MenuQuery().where("server", "dhcp_mgmt").where("server", "dhcp_free")) +
        QStringList{QStringLiteral("?#|")} + proplist({"mac-address", "address", "host-name", "server", "status"});
    const QStringList addresses = IpAddresses::sentences().printWords(MenuQuery().only({"address", "interface"}));
    const QStringList clockWords = SystemClockMenu::sentences().printWords(MenuQuery().only({"time", "date"}));
    const QStringList mangle = manglePrint();
    const QStringList resourceWords = uptimeWords();

    Reader& reader = *reader_;
    WatchTables t;
    // Checked before the first read and again between the groups below, so nothing is sent for a
    // pass that was already left.
    boundary();
    setStep(WatchStep::hotspot);
    t.hotspots = co_await reader.list(hotspots);
    t.hosts = co_await reader.list(hosts);
    t.active = co_await reader.list(active);
    t.bindings = co_await reader.gated(bindings, bindingProps);
    t.lockRecords = co_await reader.gated(records, recordProps);
    t.walledGarden = co_await reader.list(garden);
    t.walledGardenIp = co_await reader.list(gardenIp);
    const Reader::Ipv6Read v6 = co_await reader.ipv6();
    t.ipv6Addresses = v6.rows;
    t.ipv6Enabled = v6.present;
    t.wanMembers = co_await reader.list(members);
    t.leases = co_await reader.list(leases);
    t.addresses = co_await reader.list(addresses);
    boundary();
    setStep(WatchStep::vouchers);
    t.users = co_await reader.users();
    const std::optional<RouterRows> clock = co_await reader.list(clockWords);
    // A failed or empty clock read leaves t.clock unset.
    if (clock && !clock->isEmpty()) t.clock = clock->first();
    boundary();
    setStep(WatchStep::counters);
    t.counterRows = co_await reader.list(mangle);
    t.uptime = uptimeOf(co_await reader.list(resourceWords));
    boundary();
    applyBefore(t, before);
    // The stamp that counters checks before it joins new counter rows to these tables.
    t.routerId = router_.id();
    co_return t;
}

QCoro::Task<WatchTables> WatchPass::counters(WatchTables earlier, std::optional<WatchReading> before) {
    // Tables of another router name other rows: they never join this one's counters.
    if (!router_.holds(earlier.routerId))
        throw AppException(QStringLiteral("The earlier tables are of another router."), FailureKind::invalidInput);
    const QStringList mangle = manglePrint();
    const QStringList resourceWords = watch_pass_detail::uptimeWords();
    Reader& reader = *reader_;
    boundary();
    setStep(WatchStep::counters);
    WatchTables t = std::move(earlier);
    // Overwritten even when the read fails: the counters are then absent, not left at their
    // earlier values. The other tables stay as the earlier pass read them.
    t.counterRows = co_await reader.list(mangle);
    t.uptime = watch_pass_detail::uptimeOf(co_await reader.list(resourceWords));
    boundary();
    applyBefore(t, before);
    co_return t;
}

// Tables without a connection read still go through withConnectionRows, so that rows and recheck
// results of an earlier pass do not linger in them.
QCoro::Task<WatchTables> WatchPass::withConnections(WatchTables tables, bool connections) {
    if (connections) co_return co_await readConnections(std::move(tables));
    co_return watch_pass_detail::withConnectionRows(
        std::move(tables), std::nullopt, router_.isRemote() ? WatchNote::remoteNotRead : WatchNote::readFailed);
}

QCoro::Task<WatchTables> WatchPass::readConnections(WatchTables tables) {
    using watch_pass_detail::withConnectionRows;
    Reader& reader = *reader_;
    // Tested here although list tests it too, because list gives just an absent result and the
    // note would then say the read failed.
    if (reader.budgetSpent()) co_return withConnectionRows(std::move(tables), std::nullopt, WatchNote::budgetExhausted);
    boundary();
    setStep(WatchStep::connections);
    const QStringList countWords = FirewallConnections::sentences().countWords();
    const QStringList rowWords = watch_pass_detail::connectionWords();
    const std::optional<RouterRows> counted = co_await reader.list(countWords);
    if (!counted) co_return withConnectionRows(std::move(tables), std::nullopt, WatchNote::readFailed);
    // An unreadable count is taken as 0, so the rows are read without the limit below having been
    // applied.
    const qint64 count = CommandExecutorService::countFrom(*counted).value_or(0);
    progress_.connectionCount = count;
    if (changed_) changed_();
    // A count equal to kMaxConnections is still read. Above it the rows are not fetched, and the
    // note carries the count as text.
    if (count > kMaxConnections)
        co_return withConnectionRows(std::move(tables), std::nullopt, WatchNote::tooBusy, QString::number(count));
    const std::chrono::milliseconds deadline = router_.isRemote() ? kRemoteConnections : kLocalConnections;
    const std::optional<RouterRows> rows = co_await reader.list(rowWords, deadline);
    boundary();
    if (!rows) co_return withConnectionRows(std::move(tables), std::nullopt, WatchNote::readFailed);
    WatchTables read = withConnectionRows(std::move(tables), rows);
    // A single reading with such traffic is not final: the tables go through a second reading
    // after a wait, with the same deadline.
    if (watch_pass_detail::throughFound(read)) co_return co_await recheck(std::move(read), deadline);
    co_return read;
}

// Waits, then reads the hosts, sessions and connections again, so that the rules get two
// connection readings to compare.
QCoro::Task<WatchTables> WatchPass::recheck(WatchTables tables, std::chrono::milliseconds deadline) {
    Reader& reader = *reader_;
    // Three reads are still to come, so the plan is set from what has actually started: 18 started
    // gives 21 planned.
    progress_.planned = progress_.started + 3;
    setStep(WatchStep::waiting);
    co_await delay(clock_, kRecheckWait);
    // The router may have been changed or the pass abandoned during the wait, so this is checked
    // before anything more is sent.
    boundary();
    setStep(WatchStep::checkingAgain);
    const QStringList hostsWords = watch_pass_detail::hostsWords();
    const QStringList activeWords = watch_pass_detail::activeWords();
    const QStringList rowWords = watch_pass_detail::connectionWords();
    const std::optional<RouterRows> hosts = co_await reader.list(hostsWords);
    const std::optional<RouterRows> active = co_await reader.list(activeWords);
    const std::optional<RouterRows> rows = co_await reader.list(rowWords, deadline);
    boundary();
    // When the second connection read fails or the budget is spent, the first tables go back
    // unchanged, without connectionsBefore or recheckAfter.
    if (!rows) co_return tables;
    WatchTables again = tables;
    // The first rows become the earlier reading and the new ones take their place. Hosts and
    // sessions are replaced only if their read succeeded; otherwise the first ones stay.
    again.connectionsBefore = tables.connections;
    again.connections = rows;
    again.recheckAfter = kRecheckWait;
    if (hosts) again.hosts = hosts;
    if (active) again.active = active;
    co_return again;
}

} // namespace qm
