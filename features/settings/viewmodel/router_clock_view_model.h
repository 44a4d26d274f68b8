#pragma once

// The state behind the router clock screens: the selected router's clock
// reading and guard, its time and shop time running on second by second, how
// the router keeps its clock and whether it may be changed, and the three
// changes through one routine that checks the member, the router, a change
// already running and the guard, and ends in a fresh load.
//
// The clock is read through a handle on the router selected at the load, and a
// change goes to that router only: once another one is selected the reading is
// dropped, the new router is read once its channel is open, and a change
// pressed on the old reading is refused and the new router read.
//
// Made by each clock screen with create(); a running load or change keeps the
// view model alive to its end, and after dispose() it no longer notifies.

#include "core/services/clock/clock_mode_service.h"
#include "core/services/clock/router_clock_service.h"
#include "core/services/router/bound_router.h"
#include "core/utils/clock.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace qm {

class SelectedRouter;
class ShopPermissionScope;

class RouterClockViewModel : public QObject, public std::enable_shared_from_this<RouterClockViewModel> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTick{1'000};

    static const QString kOtherRouterText;

    // `selection` and `standing` (the member's) outlive the view model.
    static std::shared_ptr<RouterClockViewModel> create(SelectedRouter& selection, const ShopPermissionScope& standing,
                                                        Clock& clock = Clock::system());
    ~RouterClockViewModel() override;

    const std::optional<ClockReading>& reading() const { return reading_; }
    const std::optional<ClockGuard>& guard() const { return guard_; }
    bool loading() const { return loading_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<ClockLock>& refusedBy() const { return refusedBy_; }
    const std::optional<QString>& noteWarning() const { return noteWarning_; }
    const std::optional<QString>& routerId() const { return routerId_; }
    bool disposed() const { return disposed_; }
    bool ticking() const;

    // The reading's times plus the whole seconds since it was taken.
    std::optional<QDateTime> routerNow() const;
    std::optional<QDateTime> myanmarTime() const;
    const ClockZone* currentZone() const;
    ClockMode mode() const;
    // What keeps the clock from being changed now; none when nothing does.
    std::optional<ClockLock> lock() const;
    bool canChange() const;

    QCoro::Task<> load();
    // `askedOn`: the router whose clock the shop was shown when it asked for
    // the change (routerId()); once another router's clock is shown the
    // change is refused.
    QCoro::Task<ClockFixResult> setAutomatically(std::optional<QString> askedOn = std::nullopt);
    QCoro::Task<ClockFixResult> setZone(ClockZone zone, std::optional<QString> askedOn = std::nullopt);
    QCoro::Task<ClockFixResult> setTimeByHand(QDateTime time, std::optional<QString> askedOn = std::nullopt);
    void dispose();

signals:
    void changed();

private:
    enum class Change { automatic, zone, byHand };
    struct ChangeAsk {
        Change kind = Change::automatic;
        ClockZone zone;
        QDateTime time;
        std::chrono::milliseconds askedAt{0};
        std::optional<QString> askedOn;
    };

    RouterClockViewModel(SelectedRouter& selection, const ShopPermissionScope& standing, Clock& clock);
    QCoro::Task<ClockFixResult> change(ChangeAsk ask, bool automaticIfUnread, bool asksForAutomatic);
    QCoro::Task<ClockFixResult> runChange(ChangeAsk ask, RouterCommandFn channel);
    void routerSwitched();
    void reloadWhenOpen();
    qint64 secondsSinceRead() const;
    void restartTick();
    void armTick();
    void stopTick();
    void notify();

    SelectedRouter& selection_;
    const ShopPermissionScope& standing_;
    // The router the reading came from.
    std::optional<BoundRouter> bound_;
    QMetaObject::Connection switchedWire_;
    Clock& clock_;
    std::optional<ClockReading> reading_;
    std::optional<ClockGuard> guard_;
    bool loading_ = false;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<ClockLock> refusedBy_;
    std::optional<QString> noteWarning_;
    std::optional<QString> routerId_;
    std::optional<std::chrono::milliseconds> readAt_;
    std::unique_ptr<Timer> tick_;
    std::unique_ptr<Timer> reload_;
    bool disposed_ = false;
};

// The lock of a guard: none read counts as unknown.
std::optional<ClockLock> clockLockOf(const std::optional<ClockGuard>& guard);

} // namespace qm
