/*
 * Sorts each press into a tap, a hold or a line drag and reports it through the callbacks. press()
 * arms the hold timer, move() and that timer narrow down what the press can still become, and
 * release() or cancel() ends it.
 */
#include "features/slip/viewmodel/pos_picture_press.h"

#include "core/utils/clock.h"

#include <QLineF>

namespace qm {

PosPicturePress::PosPicturePress(Clock& clock, double dragThreshold)
    : timer_(clock.createTimer()), dragThreshold_(dragThreshold) {}

PosPicturePress::~PosPicturePress() { timer_->cancel(); }

void PosPicturePress::reset() {
    timer_->cancel();
    pressed_ = false;
    tapAlive_ = false;
    held_ = false;
    holdMoved_ = false;
    dragging_ = false;
}

void PosPicturePress::press(QPointF at, bool onLine) {
    reset();
    pressed_ = true;
    onLine_ = onLine;
    start_ = at;
    last_ = at;
    tapAlive_ = tapWired_;
    // The hold takes a press when holds are wired or when the press is on a line.
    if (holdWired_ || (dragWired_ && onLine)) {
        timer_->start(std::chrono::milliseconds(kHoldMs), [this] {
            held_ = true;
            tapAlive_ = false;
        });
    }
}

void PosPicturePress::move(QPointF at) {
    if (!pressed_) return;
    const double moved = QLineF(start_, at).length();
    if (held_) {
        if (!holdMoved_) {
            // Small shakes of a held finger keep the hold alive. Past the slop the press can only
            // be a drag, and off a line it ends with no callback.
            if (moved <= kHoldSlop) return;
            holdMoved_ = true;
            dragging_ = dragWired_ && onLine_;
            if (dragging_) startDrag();
        }
        if (dragging_) dragTo(at);
        return;
    }
    if (tapAlive_ && moved > kTapSlop) tapAlive_ = false;
    if (!dragging_ && dragWired_ && onLine_ && moved > dragThreshold_) {
        // Otherwise the hold could be accepted in the middle of the drag.
        timer_->cancel();
        tapAlive_ = false;
        dragging_ = true;
        startDrag();
    }
    if (dragging_) dragTo(at);
}

void PosPicturePress::startDrag() {
    if (onDragStart) onDragStart(start_);
    // The first step then covers the distance spent on the threshold: a press at x 10 first
    // dragged at x 30 reports 20.
    last_ = start_;
}

void PosPicturePress::dragTo(QPointF at) {
    const QPointF delta = at - last_;
    last_ = at;
    if (!delta.isNull() && onDrag) onDrag(delta);
}

void PosPicturePress::release(QPointF at) {
    if (!pressed_) return;
    const bool tap = tapAlive_;
    const bool hold = held_ && !holdMoved_;
    const bool dragged = dragging_;
    // The outcome is copied before the reset, so a callback finds the state clear and may start a
    // new press.
    reset();
    if (dragged) {
        if (onDragEnd) onDragEnd();
    } else if (hold) {
        if (onHold) onHold(start_);
    } else if (tap) {
        if (onTap) onTap(at);
    }
}

void PosPicturePress::cancel() {
    const bool dragged = dragging_;
    reset();
    if (dragged && onDragEnd) onDragEnd();
}

} // namespace qm
