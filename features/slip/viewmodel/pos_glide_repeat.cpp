/*
 * Turns a press into one tap move or a run of small held moves, with one timer serving first as
 * the hold delay and then as the repeat interval.
 */
#include "features/slip/viewmodel/pos_glide_repeat.h"

#include "core/utils/clock.h"

namespace qm {

PosGlideRepeat::PosGlideRepeat(Clock& clock) : timer_(clock.createTimer()) {}

PosGlideRepeat::~PosGlideRepeat() { timer_->cancel(); }

void PosGlideRepeat::press() {
    if (pressed_) return;
    pressed_ = true;
    timer_->start(std::chrono::milliseconds(kHoldDelayMs), [this] {
        holding_ = true;
        if (onHoldStart) onHoldStart();
        timer_->start(std::chrono::milliseconds(kRepeatMs), [this] { tick(); });
    });
}

void PosGlideRepeat::tick() {
    // A callback may end the press just before the timer is armed again, so a late tick must find
    // holding_ false and let the chain stop.
    if (!holding_) return;
    if (onMove) onMove(kRepeatDots, true);
    timer_->start(std::chrono::milliseconds(kRepeatMs), [this] { tick(); });
}

void PosGlideRepeat::stop(bool tapIfShort) {
    if (!pressed_) return;
    pressed_ = false;
    timer_->cancel();
    if (holding_) {
        holding_ = false;
        if (onHoldEnd) onHoldEnd();
    } else if (tapIfShort && onMove) {
        onMove(kTapDots, false);
    }
}

void PosGlideRepeat::release() { stop(true); }

void PosGlideRepeat::cancel() { stop(false); }

void PosGlideRepeat::activate() {
    if (pressed_ || !onMove) return;
    onMove(kTapDots, false);
}

} // namespace qm
