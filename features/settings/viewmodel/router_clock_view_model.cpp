/*
 * Reads the selected router's clock and guard through one bound handle, lets the shown times run
 * on between reads, and sends the three kinds of change through one guarded routine. load() fills
 * bound_, reading_, guard_ and readAt_, and the getters derive times, mode and lock from them.
 * change() checks permission, router and guard, hands the work to runChange() and settles the
 * state with a fresh load(). loading_ and busy_ hold back a router switch until the running
 * coroutine ends and looks for it itself. Timers and the switch signal hold weak pointers, while
 * load() and change() hold a strong one.
 */
#include "features/settings/viewmodel/router_clock_view_model.h"

#include "core/services/clock/clock_log.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"

namespace qm {

namespace router_clock_view_model_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcClock).noquote() << QStringLiteral("[RouterClock] ") + text; }

// A lock that is unknown, or a value outside the listed ones, reaches the last return, so a guard
// that could not be read refuses the change as an armed one does.
QString lockRefusal(ClockLock lock) {
    switch (lock) {
    case ClockLock::voucherWipe:
        return QStringLiteral("A voucher expire time is set, so the router clock cannot be changed. Cancel it on the "
                              "Vouchers screen, or wait until it has run.");
    case ClockLock::vlanRollback:
        return QStringLiteral("A network layout change is still being checked, so the router clock cannot be changed "
                              "yet. Try again in a few minutes.");
    case ClockLock::unknown: break;
    }
    return QStringLiteral("Could not check whether a voucher expire time is set, so the clock was left alone. Try "
                          "again.");
}

// The handle's sentences; the function keeps the channel alive to the change's end.
RouterCommandFn commandsOf(const BoundRouter& router) {
    // The handle is captured by copy, so the function goes on working after bound_, from which it
    // was made, is replaced or reset.
    return [router](QStringList words, std::chrono::milliseconds deadline) {
        return router.execute(std::move(words), deadline);
    };
}

// The note's warning is shown as its failure's text.
std::optional<QString> warningOf(const Outcome<void>& outcome) {
    if (outcome.ok()) return std::nullopt;
    return outcome.failure().text;
}

} // namespace
} // namespace router_clock_view_model_detail

namespace rcvm = router_clock_view_model_detail;

// An armed lock wins over an unread one, and no lock is given only when both values were read as
// false. With the wipe unread and the rollback true the answer is vlanRollback; with the wipe
// false and the rollback unread it is unknown.
std::optional<ClockLock> clockLockOf(const std::optional<ClockGuard>& guard) {
    if (!guard) return ClockLock::unknown;
    if (guard->wipeArmed == true) return ClockLock::voucherWipe;
    if (guard->rollbackArmed == true) return ClockLock::vlanRollback;
    if (!guard->wipeArmed || !guard->rollbackArmed) return ClockLock::unknown;
    return std::nullopt;
}

const QString RouterClockViewModel::kOtherRouterText =
    QStringLiteral("A different router is selected now. Check the clock shown and try again.");

std::shared_ptr<RouterClockViewModel> RouterClockViewModel::create(SelectedRouter& selection,
                                                                   const ShopPermissionScope& standing, Clock& clock) {
    auto vm = std::shared_ptr<RouterClockViewModel>(new RouterClockViewModel(selection, standing, clock));
    std::weak_ptr<RouterClockViewModel> weak = vm;
    // Connected after the shared pointer exists, because the slot needs a weak pointer to it. A
    // strong one held by the connection would keep the view model from being destroyed.
    vm->switchedWire_ = QObject::connect(&selection, &SelectedRouter::switched, vm.get(), [weak] {
        if (auto self = weak.lock()) self->routerSwitched();
    });
    return vm;
}

RouterClockViewModel::RouterClockViewModel(SelectedRouter& selection, const ShopPermissionScope& standing, Clock& clock)
    : selection_(selection), standing_(standing), clock_(clock) {}

RouterClockViewModel::~RouterClockViewModel() {
    QObject::disconnect(switchedWire_);
    stopTick();
    if (reload_) reload_->cancel();
}

bool RouterClockViewModel::ticking() const { return tick_ && tick_->active(); }

// Drops what was read of the old router and schedules a read of the new one. While a load or
// change runs it returns at once, so both call it again at their end if their router is no longer
// current. With guard_ empty lock() is unknown, so nothing can be changed until the new read is
// in.
void RouterClockViewModel::routerSwitched() {
    // The reading was of the router left behind; a running change reports its own end.
    if (disposed_ || busy_ || loading_) return;
    bound_.reset();
    reading_.reset();
    guard_.reset();
    error_.reset();
    readAt_.reset();
    stopTick();
    routerId_ = selection_.selectedId();
    notify();
    if (!reload_) reload_ = clock_.createTimer();
    reloadWhenOpen();
}

// Tries again once every kTick, 1,000 ms, until bind() gives a handle, then loads. The chain ends
// early when a load has already bound a router or when a load or change is running, since those
// look after a switch themselves. With no router selected it goes straight to load(), which sets
// the error text.
void RouterClockViewModel::reloadWhenOpen() {
    std::weak_ptr<RouterClockViewModel> weak = weak_from_this();
    reload_->start(kTick, [weak] {
        auto self = weak.lock();
        if (!self || self->disposed_ || self->bound_ || self->busy_ || self->loading_) return;
        // While the new router is still opening there is no handle on it yet.
        if (self->selection_.selectedId() && !self->selection_.bind()) {
            self->reloadWhenOpen();
            return;
        }
        detach(self->load(), QStringLiteral("RouterClock"));
    });
}

// The division drops the part second: 2,999 ms after the read gives 2, so a router time of
// 10:00:00 is shown as 10:00:02. Without a read time the reading is shown as it was taken.
qint64 RouterClockViewModel::secondsSinceRead() const {
    if (!readAt_) return 0;
    return (clock_.monotonic() - *readAt_).count() / 1000;
}

std::optional<QDateTime> RouterClockViewModel::routerNow() const {
    if (!reading_ || !reading_->routerTime) return std::nullopt;
    return reading_->routerTime->addSecs(secondsSinceRead());
}

std::optional<QDateTime> RouterClockViewModel::myanmarTime() const {
    if (!reading_ || !reading_->trueTime) return std::nullopt;
    return reading_->trueTime->addSecs(secondsSinceRead());
}

const ClockZone* RouterClockViewModel::currentZone() const {
    return reading_ ? clockZoneNamed(reading_->zoneName) : nullptr;
}

// Without a guard the note about a clock set by hand is passed as not known, rather than as not
// set.
ClockMode RouterClockViewModel::mode() const {
    if (!reading_) return ClockMode::unknown;
    return clockModeOf(*reading_, guard_ ? guard_->setByHand : std::nullopt);
}

std::optional<ClockLock> RouterClockViewModel::lock() const { return clockLockOf(guard_); }

// An unknown lock also blocks the change, so a usable reading without a guard is not enough. This
// answers from the last load; change() reads the guard again before it acts.
bool RouterClockViewModel::canChange() const {
    if (busy_ || loading_) return false;
    if (!reading_ || !reading_->usable()) return false;
    return !lock().has_value();
}

void RouterClockViewModel::notify() {
    if (!disposed_) emit changed();
}

void RouterClockViewModel::stopTick() {
    if (tick_) tick_->cancel();
    tick_.reset();
}

void RouterClockViewModel::restartTick() {
    stopTick();
    if (disposed_ || !reading_ || !reading_->usable()) return;
    tick_ = clock_.createTimer();
    armTick();
}

void RouterClockViewModel::armTick() {
    std::weak_ptr<RouterClockViewModel> weak = weak_from_this();
    tick_->start(kTick, [weak] {
        auto self = weak.lock();
        if (!self || !self->tick_ || self->disposed_) return;
        // Armed again before notifying, because a listener may call dispose() or load() and so
        // cancel or replace tick_. Arming afterwards could start a timer that was just stopped, or
        // use a null one.
        self->armTick();
        self->notify();
    });
}

// Final, as nothing sets disposed_ back. A change under way is not stopped; it runs to its end,
// and restartTick() and routerSwitched() see the flag and start no timer.
void RouterClockViewModel::dispose() {
    disposed_ = true;
    stopTick();
    if (reload_) reload_->cancel();
}

QCoro::Task<> RouterClockViewModel::load() {
    // A call made during a load returns without waiting for it, so a finished load() does not by
    // itself mean the reading is new.
    if (loading_) co_return;
    auto keep = shared_from_this();
    routerId_ = selection_.selectedId();
    bound_ = selection_.bind();
    // Also taken when a router is selected but has no handle yet. The old reading goes too, so
    // that no clock is shown without a router behind it.
    if (!bound_) {
        reading_.reset();
        guard_.reset();
        error_ = QStringLiteral("No router selected.");
        stopTick();
        notify();
        co_return;
    }
    loading_ = true;
    error_.reset();
    notify();
    const RouterCommandFn channel = rcvm::commandsOf(*bound_);
    std::exception_ptr failure;
    try {
        RouterClockService clockService(channel, clock_);
        // Both reads go into locals and are stored together. If the guard read throws, the earlier
        // reading, guard and read time stay a matching set, and only error_ changes.
        ClockReading reading = co_await clockService.read();
        RouterClockModeService modeService(channel);
        ClockGuard guard = co_await modeService.read();
        reading_ = reading;
        guard_ = guard;
        // A read can return normally and still carry an error of its own, which is shown like a
        // thrown one.
        error_ = reading.error;
        readAt_ = clock_.monotonic();
        restartTick();
    } catch (...) {
        // The read's failure becomes the screen's error below.
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = failureText(failure);
        rcvm::logLine(QStringLiteral("load failed: ") + text);
        error_ = QStringLiteral("Could not read the router clock: ") + text;
    }
    // Must be cleared before the switch check below, since routerSwitched() does nothing while it
    // is set.
    loading_ = false;
    // Another router was selected while this one was read: its reading is not shown.
    if (bound_ && !bound_->isCurrent() && !busy_) {
        routerSwitched();
        co_return;
    }
    notify();
}

QCoro::Task<ClockFixResult> RouterClockViewModel::setAutomatically(std::optional<QString> askedOn) {
    ChangeAsk ask;
    ask.kind = Change::automatic;
    ask.askedOn = std::move(askedOn);
    return change(ask, true, true);
}

QCoro::Task<ClockFixResult> RouterClockViewModel::setZone(ClockZone zone, std::optional<QString> askedOn) {
    ChangeAsk ask;
    ask.kind = Change::zone;
    ask.zone = zone;
    ask.askedOn = std::move(askedOn);
    // Worked out here, before change() can reload the reading. It counts only if the clock cannot
    // be read after the change: the shop's zone with NTP known to be on is then taken as
    // automatic, and an unread NTP state is not.
    const bool automaticIfUnread = zone.name == shopClockZone().name && reading_ && reading_->ntpEnabled == true;
    return change(ask, automaticIfUnread, false);
}

QCoro::Task<ClockFixResult> RouterClockViewModel::setTimeByHand(QDateTime time, std::optional<QString> askedOn) {
    ChangeAsk ask;
    ask.kind = Change::byHand;
    ask.time = time;
    // Taken before the checks and the guard read, so their duration is added to the chosen time.
    // If 10:00:00 was chosen and the target is worked out 2,500 ms later, it gives 10:00:02.500.
    ask.askedAt = clock_.monotonic();
    ask.askedOn = std::move(askedOn);
    return change(ask, false, false);
}

// Runs inside change(), which has already read the guard and holds the view model alive. The
// automatic change works from a clock read made now, not from reading_, which may be old.
QCoro::Task<ClockFixResult> RouterClockViewModel::runChange(ChangeAsk ask, RouterCommandFn channel) {
    RouterClockService service(channel, clock_);
    switch (ask.kind) {
    case Change::automatic: {
        const ClockReading reading = co_await service.read();
        co_return co_await service.fix(reading);
    }
    case Change::zone: co_return co_await service.setZone(ask.zone);
    case Change::byHand: break;
    }
    Clock* clock = &clock_;
    const QDateTime chosen = ask.time;
    const std::chrono::milliseconds askedAt = ask.askedAt;
    // The chosen time runs on while the change is made.
    // Named first: g++ 12 destroys a temporary made inside a co_await expression twice.
    RouterClockService::TimeTarget target = [clock, chosen, askedAt] {
        return chosen.addMSecs((clock->monotonic() - askedAt).count());
    };
    co_return co_await service.setTimeByHand(std::move(target));
}

// The checks up to the setting of busy_ refuse without altering the router. refusedBy_ and
// noteWarning_ are cleared before them, so a refused call also wipes what an earlier change left
// there.
QCoro::Task<ClockFixResult> RouterClockViewModel::change(ChangeAsk ask, bool automaticIfUnread, bool asksForAutomatic) {
    auto keep = shared_from_this();
    refusedBy_.reset();
    noteWarning_.reset();
    if (!standing_.can(ShopPermission::routerAdmin))
        co_return ClockFixResult::refused(shopPermissionDenied(ShopPermission::routerAdmin));
    const std::optional<BoundRouter> now = selection_.bind();
    if (!now) co_return ClockFixResult::refused(QStringLiteral("No router selected."));
    // The change goes to the router the shown clock was read from, and only while it is selected.
    if (!bound_ || !bound_->isCurrent() || bound_->id() != now->id()) {
        // The running change ends with its own reload or switch handling, so no load is started
        // beside it.
        if (busy_) co_return ClockFixResult::refused(kOtherRouterText);
        co_await load();
        co_return ClockFixResult::refused(kOtherRouterText);
    }
    // Asked for on the clock of a router left behind: the new one's clock is shown now.
    if (ask.askedOn && bound_->id() != *ask.askedOn) co_return ClockFixResult::refused(kOtherRouterText);
    if (busy_) co_return ClockFixResult::refused(QStringLiteral("A change is already running."));
    // A copy, because a load() started during the awaits below may replace bound_, while this
    // change must stay with one router. No await lies between the busy_ check and its setting, so
    // a second change cannot slip in.
    const BoundRouter router = *bound_;
    const RouterCommandFn channel = rcvm::commandsOf(router);
    busy_ = true;
    notify();

    ClockFixResult result;
    std::optional<QString> refusal;
    std::exception_ptr failure;
    try {
        RouterClockModeService modeService(channel);
        // Read again on the router, since a wipe or rollback may have been armed after the last
        // load.
        guard_ = co_await modeService.read();
        if (const auto lock = clockLockOf(guard_)) {
            refusedBy_ = lock;
            refusal = rcvm::lockRefusal(*lock);
        } else {
            result = co_await runChange(ask, channel);
            if (result.changed) {
                if (asksForAutomatic) {
                    // A note that could not be written becomes a warning only; the clock has
                    // changed, and the result still says so.
                    noteWarning_ = rcvm::warningOf(co_await modeService.clearSetByHand());
                } else {
                    RouterClockService clockService(channel, clock_);
                    const ClockReading after = co_await clockService.read();
                    // What the router reports after the change decides the note, so choosing a
                    // zone can still end as automatic. The caller's assumption is used only when
                    // that reading is not usable.
                    const bool automatic = after.usable() ? isAutomaticClock(after) : automaticIfUnread;
                    if (automatic)
                        noteWarning_ = rcvm::warningOf(co_await modeService.clearSetByHand());
                    else
                        noteWarning_ = rcvm::warningOf(co_await modeService.markSetByHand());
                }
            }
            rcvm::logLine(QStringLiteral("change done: ") + result.error.value_or(QStringLiteral("ok")) +
                          QStringLiteral(", moved ") + QString::number(result.movedCount) +
                          QStringLiteral(", could not move ") + QString::number(result.notMoved.size()));
        }
    } catch (...) {
        // The change's failure becomes its refusal below.
        failure = std::current_exception();
    }
    const bool switched = failure && isRouterSwitched(failure);
    if (failure) {
        const QString text = failureText(failure);
        rcvm::logLine(QStringLiteral("change failed: ") + text);
        // Stopped by another router's selection: nothing more went to this one.
        refusal = switched ? router.switchedText() : QStringLiteral("The change did not complete: ") + text;
    }
    // Cleared before the steps below: routerSwitched() returns at once while it is set, and load()
    // would skip its own check for a switch.
    busy_ = false;
    if (router.isCurrent()) {
        notify();
        // load() leaves refusedBy_ and noteWarning_ alone, so the screen can still show them
        // beside the new reading.
        co_await load();
    } else {
        // What was read of the router left behind is not shown over the new one.
        routerSwitched();
    }
    if (refusal) co_return ClockFixResult::refused(*refusal);
    co_return result;
}

} // namespace qm
