/*
 * Keeps the findings of the selected router current and runs actions on them. The refreshes, the
 * deep check and the minute timer all meet in run, where a caller joins a pass already under way
 * or starts one; read then does the pass, stores its tables, turns them into findings and sets the
 * next timer. This state belongs to one router at a time: a switch clears it and raises
 * generation_, so a pass that ends late changes nothing. An action goes to the router the findings
 * came from and is followed by a new read.
 */
#include "features/watchtower/viewmodel/watch_tower_view_model.h"

#include "core/services/router/selected_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/watchtower/model/watch_rules.h"
#include "features/watchtower/watchtower_log.h"

#include <QPointer>

#include <coroutine>
#include <vector>

namespace qm {

// Shared by the caller that started a pass and those that joined it. Each holds a shared_ptr, so
// the flag and the waiting handles outlive a reset of running_.
struct WatchTowerViewModel::Run {
    bool finished = false;
    std::vector<std::coroutine_handle<>> waiters;
};

namespace watch_tower_detail {
namespace {

struct RunAwaiter {
    WatchTowerViewModel::Run* run;
    bool await_ready() const noexcept { return run->finished; }
    void await_suspend(std::coroutine_handle<> h) { run->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

// The flag is set before anyone is resumed, so a late joiner does not suspend. The list is swapped
// out first, as resumed code may run at once and must not alter the list being walked.
void finish(WatchTowerViewModel::Run& run) {
    run.finished = true;
    for (std::coroutine_handle<> h : std::exchange(run.waiters, {})) h.resume();
}

} // namespace
} // namespace watch_tower_detail

WatchTowerViewModel::WatchTowerViewModel(WatchTowerDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    if (deps_.selection) connect(deps_.selection, &SelectedRouter::switched, this, &WatchTowerViewModel::switched);
}

// A pass in flight is kept alive by its own coroutine, so it is told to stop between lists; its
// callback finds the QPointer null.
WatchTowerViewModel::~WatchTowerViewModel() {
    if (pass_) pass_->abandon();
}

int WatchTowerViewModel::listsStarted() const { return pass_ ? pass_->progress().started : 0; }
int WatchTowerViewModel::listsFinished() const { return pass_ ? pass_->progress().finished : 0; }
// With 10 lists planned and 12 started the total is 12, so the started count never exceeds it.
int WatchTowerViewModel::progressTotal() const { return std::max(plannedReads_, listsStarted()); }

bool WatchTowerViewModel::isRemote() const {
    return deps_.selection && deps_.selection->selectedMode() == ChannelMode::remote;
}

// True when the shown tables lack connections because a remote router's ordinary pass leaves them
// out.
bool WatchTowerViewModel::deepCheckPending() const {
    return loaded_ && tables_ && !tables_->connections && isRemote() && deps_.selection->isSelected(tables_->routerId);
}

void WatchTowerViewModel::notify() {
    if (!disposed_) emit changed();
}

void WatchTowerViewModel::copyProgress() {
    if (!pass_) return;
    const WatchPassProgress& p = pass_->progress();
    step_ = p.step;
    plannedReads_ = p.planned;
    connectionCount_ = p.connectionCount;
}

// A second call only replaces the visibility question and leaves the running cycle alone. Nothing
// is read here: the first turn comes one kCycle later, or after the pass now running, which
// schedules it.
void WatchTowerViewModel::startWatching(std::function<bool()> onScreen) {
    if (disposed_) return;
    onScreen_ = std::move(onScreen);
    if (watching_) return;
    watching_ = true;
    if (!running_) scheduleNext();
}

// A pass under way still finishes and stores its result, but scheduleNext then sets no timer.
void WatchTowerViewModel::stopWatching() {
    watching_ = false;
    onScreen_ = {};
    timer_.reset();
}

void WatchTowerViewModel::dispose() {
    disposed_ = true;
    stopWatching();
}

// Sets a single shot, not a repeating timer: the minute counts from the end of a pass, so slow
// passes do not pile up.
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
    // A hidden screen skips the read but keeps the cycle going, so reading resumes by itself once
    // it is visible.
    if (onScreen_ && !onScreen_()) {
        scheduleNext();
        return;
    }
    if (!running_) detach(refresh(), QStringLiteral("WatchTower"));
}

void WatchTowerViewModel::switched() {
    if (disposed_) return;
    // What was read belongs to the router left behind: none of it is shown,
    // compared or acted on for the one selected now.
    ++generation_;
    // Forgetting the old run lets the new router start its own pass at once instead of joining the
    // old one. Callers waiting on the old run are still resumed when it ends.
    running_.reset();
    if (pass_) pass_->abandon();
    pass_.reset();
    findings_.clear();
    findingsRouterId_.clear();
    tables_.reset();
    kept_.reset();
    reading_ = false;
    loaded_ = false;
    lastReadAt_.reset();
    error_.reset();
    step_.reset();
    plannedReads_ = 0;
    connectionCount_.reset();
    notify();
    if (!watching_) return;
    // The new router is read once its channel is up: now, or at the next turn.
    if (!deps_.selection->selectedRouter() || deps_.selection->bind())
        detach(refresh(), QStringLiteral("WatchTower"));
    else
        scheduleNext();
}

QCoro::Task<> WatchTowerViewModel::refresh() { co_await run(false); }

QCoro::Task<> WatchTowerViewModel::refreshIfStale() {
    if (!watching_ || running_ || disposed_) co_return;
    // A read 45 s ago is fresh enough, one 60 s ago is not. Failed passes don't set lastReadAt_,
    // so they don't count as fresh.
    if (lastReadAt_ && lastReadAt_->msecsTo(clock_.now()) < kCycle.count()) co_return;
    co_await refresh();
}

QCoro::Task<> WatchTowerViewModel::deepCheck() { co_await run(true); }

QCoro::Task<> WatchTowerViewModel::run(bool deep) {
    if (running_) {
        const std::shared_ptr<Run> joined = running_;
        co_await watch_tower_detail::RunAwaiter{joined.get()};
        co_return;
    }
    const auto pass = std::make_shared<Run>();
    running_ = pass;
    QPointer<WatchTowerViewModel> self(this);
    co_await read(deep);
    // After a switch running_ may already hold a newer run, which must not be cleared here. The
    // waiters are released even if the view model is gone, as finish touches only the Run.
    if (self && running_ == pass) running_.reset();
    watch_tower_detail::finish(*pass);
}

void WatchTowerViewModel::showFindingsOf(const WatchTables& tables, const QString& routerId) {
    findings_ = orderedForDisplay(deps_.evaluate ? deps_.evaluate(tables) : evaluateWatch(tables));
    findingsRouterId_ = routerId;
}

QCoro::Task<> WatchTowerViewModel::read(bool deep) {
    const std::optional<BoundRouter> bound = deps_.selection ? deps_.selection->bind() : std::nullopt;
    if (!bound) {
        error_ = kNoRouter;
        loaded_ = true;
        showFindingsOf(WatchTables{}, QString());
        findingsRouter_.reset();
        scheduleNext();
        notify();
        co_return;
    }
    // One handle for the whole pass: what it reads is kept under its router.
    const BoundRouter router = *bound;
    const int generation = generation_;
    routerNames_.insert(router.id(), router.name());
    reading_ = true;
    error_.reset();
    connectionCount_.reset();
    // A local router's connections are read in every pass, a remote one's only on a deep check.
    const bool connections = deep || !router.isRemote();
    // Earlier tables of another router never stand in for this one's.
    const bool full = !(deep && tables_ && router.holds(tables_->routerId));
    QPointer<WatchTowerViewModel> self(this);
    const auto pass = std::make_shared<WatchPass>(router, clock_, [self, generation] {
        if (!self || self->generation_ != generation) return;
        self->copyProgress();
        self->notify();
    });
    pass_ = pass;
    const std::optional<WatchReading> before = kept_;
    std::optional<Outcome<WatchTables>> got;
    if (full) {
        got = co_await pass->readAll(connections, before);
    } else {
        // A copy, because tables_ must survive for display if this pass fails.
        WatchTables earlier = *tables_;
        got = co_await pass->readCounters(std::move(earlier), connections, before);
    }
    // A pass begun on the router left behind leaves the new one's state alone.
    if (!self || generation != generation_) co_return;
    if (got->ok()) {
        const WatchTables t = got->value();
        tables_ = t;
        showFindingsOf(t, router.id());
        findingsRouter_ = router;
        lastReadAt_ = clock_.now();
        keepReading(t);
    } else {
        // A pass that fails keeps the last good tables; the error is shown.
        error_ = got->failure().text;
        showFindingsOf(tables_.value_or(WatchTables{}), tables_ ? tables_->routerId : QString());
    }
    reading_ = false;
    step_.reset();
    pass_.reset();
    loaded_ = true;
    scheduleNext();
    notify();
}

QString WatchTowerViewModel::nameOf(const QString& routerId) const { return routerNames_.value(routerId); }

// Refusals come back as a result, with text where there is something to tell; an empty result
// means nothing was sent. The router checks run before acting_ is set, so an early return leaves
// no action marked as running.
QCoro::Task<WatchActionResult> WatchTowerViewModel::act(WatchRule rule, RouterScoped<QList<WatchTarget>> targets) {
    const std::optional<WatchAction> action = watchActionOf(rule);
    if (!action || targets.value.isEmpty() || acting_ || disposed_) co_return WatchActionResult{};
    // The permission may have been withdrawn while the screen stayed open.
    if (!deps_.mayAdmin || !deps_.mayAdmin()) co_return WatchActionResult{};
    const std::optional<BoundRouter> router = findingsRouter_;
    QPointer<WatchTowerViewModel> self(this);
    if (!router || !router->holds(targets.routerId)) {
        // Ids read on another router name other rows here: nothing is sent.
        qCInfo(lcWatchTower).noquote() << "[Watch] targets are of a router no longer shown; nothing sent";
        const QString name = nameOf(targets.routerId);
        if (name.isEmpty()) co_return WatchActionResult{};
        co_return WatchActionResult{0, 0, routerSwitchedText(name)};
    }
    if (!router->isCurrent()) co_return WatchActionResult{0, 0, router->switchedText()};
    if (!deps_.selection || !deps_.selection->isSelected(router->id())) {
        qCInfo(lcWatchTower).noquote() << "[Watch] findings are of another router; reading again";
        co_await refresh();
        co_return WatchActionResult{};
    }
    acting_ = true;
    notify();
    WatchActor actor(*router, clock_);
    const WatchActionResult result = co_await actor.runAll(*action, targets.value);
    if (!self) co_return result;
    acting_ = false;
    notify();
    // A run stopped by a switch reads nothing more there; the new router reads itself.
    if (result.stopped || !router->isCurrent()) co_return result;
    // A pass already running may have read its rows before the action changed them. It is waited
    // for, and then a fresh one is made, since calling refresh straight away would only join it.
    if (running_) {
        const std::shared_ptr<Run> joined = running_;
        co_await watch_tower_detail::RunAwaiter{joined.get()};
        if (!self) co_return result;
    }
    if (!disposed_ && router->isCurrent()) co_await refresh();
    co_return result;
}

// The kept reading is replaced only when both counters and a non-blank uptime were read; otherwise
// the older one stays as the base for the next pass.
void WatchTowerViewModel::keepReading(const WatchTables& t) {
    if (t.counterRows && t.uptime && !t.uptime->trimmed().isEmpty())
        kept_ = WatchReading{t.routerId, *t.counterRows, *t.uptime};
}

} // namespace qm
