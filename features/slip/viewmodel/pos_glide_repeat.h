#pragma once

#include <functional>
#include <memory>

namespace qm {

class Clock;
class Timer;

// The press logic of a glide arrow: a tap moves 8 dots as one step; a press held
// past the long-press delay opens a step and moves 2 dots every 40 ms until it
// ends, then closes the step.
class PosGlideRepeat {
public:
    static constexpr int kTapDots = 8;
    static constexpr int kRepeatDots = 2;
    static constexpr int kHoldDelayMs = 500;
    static constexpr int kRepeatMs = 40;

    explicit PosGlideRepeat(Clock& clock);
    ~PosGlideRepeat();

    void press();
    void release();
    // The press was taken away (the arrow went away or the pointer left it).
    void cancel();
    // A tap from the keyboard or from accessibility services.
    void activate();
    bool holding() const { return holding_; }

    // (dots, held): one move of the element.
    std::function<void(int, bool)> onMove;
    std::function<void()> onHoldStart;
    std::function<void()> onHoldEnd;

private:
    void tick();
    void stop(bool tapIfShort);

    std::unique_ptr<Timer> timer_;
    bool pressed_ = false;
    bool holding_ = false;
};

} // namespace qm
