#include "features/watchtower/viewmodel/watch_tower_view_model.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/menus/watch_menus.h"
#include "core/scripts/counter_rules.h"
#include "core/scripts/lockout_script.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/watchtower/model/watch_rules.h"
#include "features/watchtower/viewmodel/watch_actor.h"
#include "features/watchtower/watchtower_log.h"

#include <QPointer>

#include <coroutine>
#include <vector>

namespace qm {

struct WatchTowerViewModel::Run {
    bool finished = false;
    std::vector<std::coroutine_handle<>> waiters;
};

namespace watch_tower_detail {
namespace {

using namespace std::chrono_literals;

struct RunAwaiter {
    WatchTowerViewModel::Run* run;
    bool await_ready() const noexcept { return run->finished; }
    void await_suspend(std::coroutine_handle<> h) { run->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

void finish(WatchTowerViewModel::Run& run) {
    run.finished = true;
    for (std::coroutine_handle<> h : std::exchange(run.waiters, {})) h.resume();
}

QStringList withWord(QStringList words, const QString& word) {
    words << word;
    return words;
}

QStringList proplist(const QStringList& keys) { return {QStringLiteral("=.proplist=") + keys.join(QLatin1Char(','))}; }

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

// A copy with other connections: with rows it has no note; without, no earlier read.
WatchTables withConnections(WatchTables t, std::optional<RouterRows> connections,
                            std::optional<WatchNote> note = std::nullopt,
                            std::optional<QString> noteArg = std::nullopt) {
    t.connections = std::move(connections);
    if (t.connections) {
        t.note.reset();
        t.noteArg.reset();
        t.connectionsBefore.reset();
        t.recheckAfter.reset();
    } else {
        t.connectionsBefore.reset();
        t.recheckAfter.reset();
        t.note = note;
        t.noteArg = std::move(noteArg);
    }
    return t;
}

bool throughFound(const WatchTables& t) { return !evaluateWatch(t).at(int(WatchRule::trafficThrough)).items.isEmpty(); }

} // namespace
} // namespace watch_tower_detail

// One pass's lists: each within its deadline plus a margin (the channel's
// queue wait included), none started once the pass budget is spent.
class WatchTowerViewModel::Reader {
public:
    struct Attempt {
        std::optional<RouterRows> rows;
        std::exception_ptr failure;
    };

    Reader(std::shared_ptr<CommandExecutorService> channel, Clock& clock, std::function<void()> progress)
        : channel_(std::move(channel)), clock_(clock), startedAt_(clock.monotonic()), progress_(std::move(progress)) {}

    int started = 0;
    int finished = 0;

    bool budgetSpent() const { return clock_.monotonic() - startedAt_ > kBudget; }

    QCoro::Task<Attempt> attempt(QStringList words, std::chrono::milliseconds deadline) {
        ++started;
        Attempt out;
        std::shared_ptr<CommandExecutorService> channel = channel_;
        try {
            out.rows = co_await withDeadline(clock_, deadline + kMargin, channel->execute(std::move(words), deadline));
        } catch (...) {
            // A list that fails stays absent; its rule reports itself not checked.
            out.failure = std::current_exception();
        }
        ++finished;
        if (progress_) progress_();
        co_return out;
    }

    QCoro::Task<std::optional<RouterRows>> list(QStringList words, std::chrono::milliseconds deadline = kListDeadline) {
        if (budgetSpent()) co_return std::nullopt;
        const Attempt a = co_await attempt(std::move(words), deadline);
        co_return a.rows;
    }

    QCoro::Task<std::optional<RouterRows>> gated(QStringList words, QStringList props) {
        const QStringList countWords = watch_tower_detail::withWord(words, QString::fromLatin1("=count-only="));
        const QStringList rowWords = words + props;
        const std::optional<RouterRows> counted = co_await list(countWords);
        if (!counted) co_return std::nullopt;
        if (CommandExecutorService::countFrom(*counted) == 0) co_return RouterRows();
        const std::optional<RouterRows> rows = co_await list(rowWords);
        co_return rows;
    }

    QCoro::Task<std::optional<RouterRows>> users() {
        const QStringList countWords = HotspotUsers::sentences().countWords();
        const QStringList rowWords = watch_tower_detail::userWords();
        const std::optional<RouterRows> counted = co_await list(countWords);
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
                if (i == 0) co_return std::nullopt;
                break;
            }
            for (const RouterRow& row : *rows) {
                const QString name = strOf(row, QStringLiteral("name"));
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
        if (a.failure && Ipv6Addresses::refusalSaysNoIpv6(a.failure, words)) co_return Ipv6Read{RouterRows{}, false};
        co_return Ipv6Read{};
    }

private:
    std::shared_ptr<CommandExecutorService> channel_;
    Clock& clock_;
    std::chrono::milliseconds startedAt_;
    std::function<void()> progress_;
};

WatchTowerViewModel::WatchTowerViewModel(WatchTowerDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {}

WatchTowerViewModel::~WatchTowerViewModel() = default;

int WatchTowerViewModel::listsStarted() const { return reader_ ? reader_->started : 0; }
int WatchTowerViewModel::listsFinished() const { return reader_ ? reader_->finished : 0; }
int WatchTowerViewModel::progressTotal() const { return std::max(plannedReads_, listsStarted()); }

bool WatchTowerViewModel::isRemote() const {
    const std::optional<RouterModel> r = deps_.router ? deps_.router() : std::nullopt;
    return r && r->isRemote();
}

bool WatchTowerViewModel::deepCheckPending() const { return loaded_ && tables_ && !tables_->connections && isRemote(); }

QString WatchTowerViewModel::selectedId() const {
    const std::optional<RouterModel> r = deps_.router ? deps_.router() : std::nullopt;
    return r ? r->id : QString();
}

void WatchTowerViewModel::notify() {
    if (!disposed_) emit changed();
}

void WatchTowerViewModel::setStep(WatchStep step) {
    step_ = step;
    notify();
}

QStringList WatchTowerViewModel::manglePrint() {
    QStringList keys{QStringLiteral("comment"), QStringLiteral("bytes"), QStringLiteral("packets"),
                     QStringLiteral("disabled"), QStringLiteral("invalid")};
    keys += watchCounterExtraFields();
    return FirewallMangle::sentences().printWords(MenuQuery().only(keys));
}

void WatchTowerViewModel::startWatching(std::function<bool()> onScreen) {
    if (disposed_) return;
    onScreen_ = std::move(onScreen);
    if (watching_) return;
    watching_ = true;
    if (!running_) scheduleNext();
}

void WatchTowerViewModel::stopWatching() {
    watching_ = false;
    onScreen_ = {};
    timer_.reset();
}

void WatchTowerViewModel::dispose() {
    disposed_ = true;
    stopWatching();
}

void WatchTowerViewModel::scheduleNext() {
    timer_.reset();
    if (!watching_ || disposed_) return;
    timer_ = clock_.createTimer();
    QPointer<WatchTowerViewModel> self(this);
    timer_->start(kCycle, [self] {
        if (self) self->turn();
    });
}

void WatchTowerViewModel::turn() {
    timer_.reset();
    if (!watching_ || disposed_) return;
    if (onScreen_ && !onScreen_()) {
        scheduleNext();
        return;
    }
    if (!running_) detach(refresh(), QStringLiteral("WatchTower"));
}

QCoro::Task<> WatchTowerViewModel::refresh() { co_await run(!isRemote(), false); }

QCoro::Task<> WatchTowerViewModel::refreshIfStale() {
    if (!watching_ || running_ || disposed_) co_return;
    if (lastReadAt_ && lastReadAt_->msecsTo(clock_.now()) < kCycle.count()) co_return;
    co_await refresh();
}

QCoro::Task<> WatchTowerViewModel::deepCheck() { co_await run(true, tables_.has_value()); }

QCoro::Task<> WatchTowerViewModel::run(bool connections, bool onlyConnections) {
    if (running_) {
        const std::shared_ptr<Run> joined = running_;
        co_await watch_tower_detail::RunAwaiter{joined.get()};
        co_return;
    }
    const auto pass = std::make_shared<Run>();
    running_ = pass;
    QPointer<WatchTowerViewModel> self(this);
    co_await read(connections, onlyConnections);
    if (self && running_ == pass) running_.reset();
    watch_tower_detail::finish(*pass);
}

void WatchTowerViewModel::showFindingsOf(const WatchTables& tables, const QString& routerId) {
    findings_ = orderedForDisplay(deps_.evaluate ? deps_.evaluate(tables) : evaluateWatch(tables));
    findingsRouterId_ = routerId;
}

QCoro::Task<> WatchTowerViewModel::read(bool connections, bool onlyConnections) {
    const std::shared_ptr<CommandExecutorService> channel = deps_.channel ? deps_.channel() : nullptr;
    const QString routerId = selectedId();
    if (!channel) {
        error_ = kNoRouter;
        loaded_ = true;
        showFindingsOf(WatchTables{}, QString());
        scheduleNext();
        notify();
        co_return;
    }
    reading_ = true;
    error_.reset();
    const bool full = !(onlyConnections && tables_);
    QPointer<WatchTowerViewModel> self(this);
    reader_ = std::make_shared<Reader>(channel, clock_, [self] {
        if (self) self->notify();
    });
    const std::shared_ptr<Reader> reader = reader_;
    plannedReads_ = (full ? 16 : 2) + (connections ? 2 : 0);
    connectionCount_.reset();
    step_ = full ? WatchStep::hotspot : WatchStep::counters;
    notify();
    const bool remote = isRemote();
    try {
        WatchTables t;
        if (full) {
            t = co_await readTables(*reader);
        } else {
            t = *tables_;
            const QStringList mangle = manglePrint();
            const QStringList resourceWords = SystemResource::sentences().printWords(MenuQuery().only({"uptime"}));
            const std::optional<RouterRows> counters = co_await reader->list(mangle);
            if (!self) co_return;
            const std::optional<RouterRows> resource = co_await reader->list(resourceWords);
            if (!self) co_return;
            t.counterRows = counters;
            t.uptime.reset();
            if (resource && !resource->isEmpty()) t.uptime = strOf(resource->first(), QStringLiteral("uptime"));
            const auto was = before();
            t.counterRowsBefore = was ? std::optional<RouterRows>(was->first) : std::nullopt;
            t.uptimeBefore = was ? std::optional<QString>(was->second) : std::nullopt;
        }
        if (!self) co_return;
        t.routerId = routerId;
        if (connections)
            t = co_await readConnections(*reader, std::move(t));
        else
            t = watch_tower_detail::withConnections(std::move(t), std::nullopt,
                                                    remote ? WatchNote::remoteNotRead : WatchNote::readFailed);
        if (!self) co_return;
        tables_ = t;
        showFindingsOf(t, routerId);
        lastReadAt_ = clock_.now();
        keepReading(t);
    } catch (const std::exception&) {
        // A pass that throws keeps the last good tables; the error is shown.
        if (!self) co_return;
        error_ = failureText(std::current_exception());
        showFindingsOf(tables_.value_or(WatchTables{}), tables_ ? tables_->routerId : QString());
    }
    reading_ = false;
    step_.reset();
    reader_.reset();
    loaded_ = true;
    scheduleNext();
    notify();
}

QCoro::Task<WatchTables> WatchTowerViewModel::readTables(Reader& reader) {
    using namespace watch_tower_detail;
    QPointer<WatchTowerViewModel> self(this);
    const QStringList hotspots =
        HotspotServers::sentences().printWords(MenuQuery().only({".id", "name", "interface", "disabled"}));
    const QStringList hosts = hostsWords();
    const QStringList active = activeWords();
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
    const QStringList members =
        InterfaceListMembers::sentences().printWords(MenuQuery().where("list", "QM_WAN").where("list", "WAN")) +
        QStringList{QStringLiteral("?#|")} + proplist({"interface", "list"});
    const QStringList leases =
        DhcpLeases::sentences().printWords(MenuQuery().where("server", "dhcp_mgmt").where("server", "dhcp_free")) +
        QStringList{QStringLiteral("?#|")} + proplist({"mac-address", "address", "host-name", "server", "status"});
    const QStringList addresses = IpAddresses::sentences().printWords(MenuQuery().only({"address", "interface"}));
    const QStringList clockWords = SystemClockMenu::sentences().printWords(MenuQuery().only({"time", "date"}));
    const QStringList mangle = manglePrint();
    const QStringList resourceWords = SystemResource::sentences().printWords(MenuQuery().only({"uptime"}));

    WatchTables t;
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
    if (!self) co_return t;
    setStep(WatchStep::vouchers);
    t.users = co_await reader.users();
    const std::optional<RouterRows> clock = co_await reader.list(clockWords);
    if (clock && !clock->isEmpty()) t.clock = clock->first();
    if (!self) co_return t;
    setStep(WatchStep::counters);
    t.counterRows = co_await reader.list(mangle);
    const std::optional<RouterRows> resource = co_await reader.list(resourceWords);
    if (resource && !resource->isEmpty()) t.uptime = strOf(resource->first(), QStringLiteral("uptime"));
    if (!self) co_return t;
    if (const auto was = before()) {
        t.counterRowsBefore = was->first;
        t.uptimeBefore = was->second;
    }
    co_return t;
}

QCoro::Task<WatchTables> WatchTowerViewModel::readConnections(Reader& reader, WatchTables tables) {
    using watch_tower_detail::withConnections;
    if (reader.budgetSpent()) co_return withConnections(std::move(tables), std::nullopt, WatchNote::budgetExhausted);
    QPointer<WatchTowerViewModel> self(this);
    setStep(WatchStep::connections);
    const QStringList countWords = FirewallConnections::sentences().countWords();
    const QStringList rowWords = watch_tower_detail::connectionWords();
    const std::optional<RouterRows> counted = co_await reader.list(countWords);
    if (!self) co_return tables;
    if (!counted) co_return withConnections(std::move(tables), std::nullopt, WatchNote::readFailed);
    const qint64 count = CommandExecutorService::countFrom(*counted).value_or(0);
    connectionCount_ = count;
    notify();
    if (count > kMaxConnections)
        co_return withConnections(std::move(tables), std::nullopt, WatchNote::tooBusy, QString::number(count));
    const std::chrono::milliseconds deadline = isRemote() ? kRemoteConnections : kLocalConnections;
    const std::optional<RouterRows> rows = co_await reader.list(rowWords, deadline);
    if (!self) co_return tables;
    if (!rows) co_return withConnections(std::move(tables), std::nullopt, WatchNote::readFailed);
    WatchTables read = withConnections(std::move(tables), rows);
    if (watch_tower_detail::throughFound(read)) co_return co_await recheck(reader, std::move(read), deadline);
    co_return read;
}

QCoro::Task<WatchTables> WatchTowerViewModel::recheck(Reader& reader, WatchTables tables,
                                                      std::chrono::milliseconds deadline) {
    QPointer<WatchTowerViewModel> self(this);
    plannedReads_ = reader.started + 3;
    setStep(WatchStep::waiting);
    co_await delay(clock_, kRecheckWait);
    if (!self) co_return tables;
    setStep(WatchStep::checkingAgain);
    const QStringList hostsWords = watch_tower_detail::hostsWords();
    const QStringList activeWords = watch_tower_detail::activeWords();
    const QStringList rowWords = watch_tower_detail::connectionWords();
    const std::optional<RouterRows> hosts = co_await reader.list(hostsWords);
    const std::optional<RouterRows> active = co_await reader.list(activeWords);
    const std::optional<RouterRows> rows = co_await reader.list(rowWords, deadline);
    if (!rows) co_return tables;
    WatchTables again = tables;
    again.connectionsBefore = tables.connections;
    again.connections = rows;
    again.recheckAfter = kRecheckWait;
    if (hosts) again.hosts = hosts;
    if (active) again.active = active;
    co_return again;
}

QCoro::Task<WatchActionResult> WatchTowerViewModel::act(WatchRule rule, QList<WatchTarget> targets) {
    const std::optional<WatchAction> action = watchActionOf(rule);
    const std::shared_ptr<CommandExecutorService> channel = deps_.channel ? deps_.channel() : nullptr;
    if (!action || !channel || targets.isEmpty() || acting_ || disposed_) co_return WatchActionResult{};
    // The permission may have been withdrawn while the screen stayed open.
    if (!deps_.mayAdmin || !deps_.mayAdmin()) co_return WatchActionResult{};
    QPointer<WatchTowerViewModel> self(this);
    // Ids of rows on another router name other rows here: read this one instead.
    if (findingsRouterId_ != selectedId()) {
        qCInfo(lcWatchTower).noquote() << "[Watch] findings are of another router; reading again";
        co_await refresh();
        co_return WatchActionResult{};
    }
    acting_ = true;
    notify();
    WatchActionResult result;
    {
        WatchActor actor(channel, clock_);
        for (const WatchTarget& target : targets) {
            try {
                co_await actor.run(*action, target);
                ++result.done;
            } catch (...) {
                // Each target fails alone; only the counts reach the user.
                ++result.failed;
                qCDebug(lcWatchTower).noquote()
                    << "[Watch] " + target.toString() + ": " + failureText(std::current_exception());
            }
            if (!self) co_return result;
        }
    }
    acting_ = false;
    notify();
    if (running_) {
        const std::shared_ptr<Run> joined = running_;
        co_await watch_tower_detail::RunAwaiter{joined.get()};
        if (!self) co_return result;
    }
    if (!disposed_) co_await refresh();
    co_return result;
}

void WatchTowerViewModel::keepReading(const WatchTables& t) {
    if (t.counterRows && t.uptime && !t.uptime->trimmed().isEmpty())
        kept_ = Kept{*t.counterRows, *t.uptime, selectedId()};
}

std::optional<std::pair<RouterRows, QString>> WatchTowerViewModel::before() const {
    if (!kept_ || kept_->routerId != selectedId()) return std::nullopt;
    return std::pair<RouterRows, QString>{kept_->rows, kept_->uptime};
}

} // namespace qm
