/*
 * Polls the router's health with one read in flight at a time. Starting, switching routers and the
 * timer all lead to `refreshNow`, which reads, stores the result and, while polling runs, arms the
 * timer for the next read. The gap doubles after a failed or slow read, up to a ceiling, and falls
 * back to the base interval after a quick good one. Disposal is final: no read starts after it,
 * and one in flight is dropped.
 */
#include "features/dashboard/viewmodel/router_health_poller.h"

#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/dashboard/dashboard_log.h"
#include "core/services/router/router_upgrade_records.h"
#include "core/services/router/selected_router.h"

#include <QPointer>

#include <algorithm>

namespace qm {

RouterHealthSource RouterHealthSource::of(SelectedRouter& router, RouterUpgradeRecords* records) {
    // The closures may outlive the router, so they hold it weakly and give no handle once it is
    // gone. `records` is held as a plain pointer and has to outlive them.
    QPointer<SelectedRouter> vm(&router);
    RouterHealthSource s;
    s.bind = [vm]() -> std::optional<BoundRouter> { return vm ? vm->bind() : std::nullopt; };
    s.noteVersion = [vm, records](QString version, std::optional<QString> routerId) {
        if (vm && records) records->noteRouterOsVersion(version, routerId);
    };
    return s;
}

const QString RouterHealthPoller::kNoFieldsText =
    QStringLiteral("The router answered but reported no resource fields.");
const QString RouterHealthPoller::kReadFailedText = QStringLiteral("Could not read router resources.");

// The interval is at least 2000 ms and the ceiling at least the interval: settings of 500 and 1000
// ms make both 2000. The initializers read `interval_`, so it must stay declared before
// `maxInterval_` and `gap_`.
RouterHealthPoller::RouterHealthPoller(RouterHealthSource source, Clock& clock, RouterHealthSettings settings,
                                       QObject* parent)
    : QObject(parent), source_(std::move(source)), clock_(clock),
      interval_(std::max(settings.interval, std::chrono::milliseconds(2000))),
      maxInterval_(std::max(settings.maxInterval.value_or(interval_), interval_)), readDeadline_(settings.readDeadline),
      gap_(interval_), timer_(clock.createTimer()) {}

// A suspended `refreshNow` shares the `alive_` flag and reads it before any member, so clearing it
// here keeps that coroutine off the destroyed object.
RouterHealthPoller::~RouterHealthPoller() {
    *alive_ = false;
    timer_->cancel();
}

bool RouterHealthPoller::armed() const { return timer_->active(); }

void RouterHealthPoller::arm(std::chrono::milliseconds delay) {
    timer_->cancel();
    timer_->start(delay, [this] {
        if (running_ && !disposed_) detach(refreshNow(), QStringLiteral("RouterHealthPoller"));
    });
}

void RouterHealthPoller::start() {
    if (disposed_ || running_) return;
    running_ = true;
    // A read still in flight from before a stop arms the next one itself when it ends, as
    // `running_` is true again.
    if (!busy_) {
        // Stopping and starting does not shorten the gap: with 15 s and a read finished 4 s ago,
        // the wait is 11 s. With no finished read the delay is zero.
        const std::chrono::milliseconds delay =
            lastDoneAt_ ? gap_ - (clock_.monotonic() - *lastDoneAt_) : std::chrono::milliseconds(0);
        if (delay.count() <= 0)
            detach(refreshNow(), QStringLiteral("RouterHealthPoller"));
        else
            arm(delay);
    }
    emit runningChanged();
}

void RouterHealthPoller::stop() {
    timer_->cancel();
    if (!running_) return;
    running_ = false;
    if (!disposed_) emit runningChanged();
}

void RouterHealthPoller::forget() {
    const bool hadHealth = lastHealth_.has_value();
    const bool hadError = lastError_.has_value();
    // All three fields are cleared before either signal, so a listener never sees health without
    // its router id.
    lastHealth_.reset();
    healthRouterId_.reset();
    lastError_.reset();
    if (hadHealth) emit healthChanged();
    if (hadError) emit errorChanged();
}

void RouterHealthPoller::routerSwitched() {
    if (disposed_) return;
    forget();
    // Widening earned by the previous router is not carried over to the new one.
    gap_ = interval_;
    lastDoneAt_.reset();
    // A read in flight ends refused; the next one is armed after it.
    if (running_ && !busy_) detach(refreshNow(), QStringLiteral("RouterHealthPoller"));
}

void RouterHealthPoller::dispose() {
    disposed_ = true;
    timer_->cancel();
    running_ = false;
}

QCoro::Task<> RouterHealthPoller::refreshNow() {
    if (disposed_ || busy_) co_return;
    // A read asked for by hand replaces the armed one instead of adding to it.
    timer_->cancel();
    const std::shared_ptr<bool> alive = alive_;
    const std::optional<BoundRouter> router = source_.bind ? source_.bind() : std::nullopt;
    if (!router || !router->isBound()) {
        forget();
        // Without a bound router the poller keeps looking at the base interval, leaving `gap_` as
        // it was.
        if (running_) arm(interval_);
        co_return;
    }
    // Figures of another router are not shown over this one's.
    if (healthRouterId_ && !router->holds(*healthRouterId_)) forget();
    busy_ = true;
    emit busyChanged();
    const std::chrono::milliseconds startedAt = clock_.monotonic();
    const std::optional<QString> routerId = router->id();
    bool good = false;
    const Outcome<RouterHealth> read = co_await readRouterHealth(*router, readDeadline_);
    // The flag comes first because `disposed_` cannot be read once the poller is destroyed.
    if (!*alive || disposed_) co_return;
    if (!router->isCurrent()) {
        // Read from a router that is no longer selected: dropped, and the new one is read now.
        busy_ = false;
        emit busyChanged();
        if (running_) detach(refreshNow(), QStringLiteral("RouterHealthPoller"));
        co_return;
    }
    const std::optional<QString> errorBefore = lastError_;
    if (!read) {
        qCDebug(lcDashboard).noquote() << QStringLiteral("[RouterHealth] resource read failed: ") + read.failure().text;
        // `lastHealth_` is left in place, so the last good figures stay available beside the
        // error.
        lastError_ = kReadFailedText;
    } else {
        const RouterHealth& h = read.value();
        if (!h.hasFigures()) {
            lastError_ = kNoFieldsText;
        } else {
            lastHealth_ = h;
            healthRouterId_ = routerId;
            lastError_.reset();
            good = true;
            if (h.version && source_.noteVersion) {
                try {
                    source_.noteVersion(*h.version, routerId);
                } catch (...) {
                    // Noting the version is the dashboard's business; the health read stands.
                }
            }
        }
    }
    busy_ = false;
    lastDoneAt_ = clock_.monotonic();
    const std::chrono::milliseconds took = *lastDoneAt_ - startedAt;
    // With an interval of 15 s and a ceiling of 60 s, failures give 30, 60 and 60 s. A good read
    // that took 16 s doubles the gap too; one within 15 s resets it. With no ceiling set, the gap
    // stays at the interval.
    gap_ = good && took <= interval_ ? interval_ : std::min(gap_ * 2, maxInterval_);
    if (running_) arm(gap_);
    // Signals go out last, when the state is settled and the timer armed, so a listener sees the
    // finished result.
    emit busyChanged();
    if (good) emit healthChanged();
    if (lastError_ != errorBefore) emit errorChanged();
}

} // namespace qm
