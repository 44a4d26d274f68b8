#pragma once

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace qm {

// A one-shot timer from a Clock. Destroying it cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void start(std::chrono::milliseconds delay, std::function<void()> onFire) = 0;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
};

// The time seam: wall time, monotonic time and timers. Everything with a time
// rule takes a Clock so tests can drive time instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    // Local wall time of the computer.
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds since an arbitrary start.
    virtual std::chrono::milliseconds monotonic() const = 0;
    virtual std::unique_ptr<Timer> createTimer() = 0;

    // The process clock (real time, Qt timers on the current thread).
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    std::chrono::milliseconds monotonic() const override;
    std::unique_ptr<Timer> createTimer() override;
};

} // namespace qm
