#pragma once

#include "core/utils/clock.h"

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qm {

// A clock that moves only when told to. Timers fire in due order inside advance().
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
    ~FakeClock() override;

    QDateTime now() const override;
    std::chrono::milliseconds monotonic() const override;
    std::unique_ptr<Timer> createTimer() override;

    // Moves time forward, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds by);
    void setWallTime(const QDateTime& t);
    // Timers waiting to fire.
    int pendingTimers() const;
    // How long until the next timer falls due; none when none waits.
    std::optional<std::chrono::milliseconds> nextDueIn() const;

private:
    class FakeTimer;
    friend class FakeTimer;
    std::uint64_t schedule(std::chrono::milliseconds due, std::function<void()> fn);
    void unschedule(std::uint64_t id);

    QDateTime wallStart_;
    std::chrono::milliseconds elapsed_{0};
    std::uint64_t nextId_ = 1;
    // due time, then id: ties fire in creation order.
    std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> queue_;
    std::shared_ptr<bool> alive_;
};

} // namespace qm
