/*
 * Turns pointer, wheel and grip input on a slip picture into selection changes and into gestures
 * that move, scale or turn one element. Mouse drags, touches and the turn grip each run through
 * begin(), a series of updates and finish(), which share one active flag and one selected element.
 * In an update, scale and turn are totals since the gesture began, while the pan is only the step
 * since the last update. Touches are held back until they pass a slop, and every change of fingers
 * sets a new baseline so that the element does not jump.
 */
#include "features/slip/viewmodel/pos_slip_gesture_machine.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm {

namespace pos_gesture_detail {
namespace {

constexpr double kPi = 3.14159265358979323846;

double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

// Brought into -pi..pi by whole turns.
double wrapped(double radians) {
    while (radians > kPi) radians -= 2 * kPi;
    while (radians < -kPi) radians += 2 * kPi;
    // Line angles of 179 and -179 degrees differ by 358 as plain numbers, which becomes -2 here.
    return radians;
}

} // namespace
} // namespace pos_gesture_detail

using namespace pos_gesture_detail;

PosSlipGestureMachine::PosSlipGestureMachine(const PosSlipProbe& probe, Slops slops) : probe_(probe), slops_(slops) {}

std::optional<PosSlipElement> PosSlipGestureMachine::elementAt(QPointF p) const {
    if (!probe_.elementAt) return std::nullopt;
    return probe_.elementAt(p);
}

void PosSlipGestureMachine::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    // Turning input off drops every press and finger but keeps the selection. The finish at the
    // end still closes a running gesture, after the state is cleared.
    if (on) return;
    gripCentre_.reset();
    pressId_.reset();
    tapAlive_ = false;
    mousePress_ = false;
    mouseDragging_ = false;
    fingers_.clear();
    fingerOrder_.clear();
    fingersAtChange_.clear();
    focus_.reset();
    touchAccepted_ = false;
    touchTarget_.reset();
    wheelSum_ = 0;
    finish();
}

void PosSlipGestureMachine::begin(PosSlipElement e, bool panAllowed) {
    active_ = true;
    // The factor is read once and kept until finish(), so a picture that changes size during the
    // gesture does not change the length of its steps.
    dotsPerPixel_ = probe_.dotsPerPixel ? probe_.dotsPerPixel() : 1.0;
    panAllowed_ = panAllowed;
    scale_ = 1;
    turn_ = 0;
    // The selection is reported before the gesture starts, and only when it changes.
    if (selected_ != e) {
        selected_ = e;
        if (onSelect) onSelect(e);
    }
    if (onGestureStart) onGestureStart(e);
}

void PosSlipGestureMachine::finish() {
    // Callers may finish without knowing whether a gesture runs; this test keeps each end paired
    // with a start.
    if (!active_) return;
    active_ = false;
    dotsPerPixel_.reset();
    if (onGestureEnd) onGestureEnd();
}

void PosSlipGestureMachine::cancelTap() { tapAlive_ = false; }

void PosSlipGestureMachine::pointerDown(const PosPointer& p) {
    if (!enabled_) return;
    if (!pressId_) {
        pressId_ = p.id;
        pressAt_ = p.global;
        tapAlive_ = true;
        mousePress_ = p.kind != PosPointerKind::touch;
        mouseOnElement_ = mousePress_ && elementAt(p.global).has_value();
        mouseDragging_ = false;
    } else {
        // A second pointer means that the press can no longer be a tap.
        cancelTap();
    }
    if (p.kind != PosPointerKind::touch) return;
    // A first finger with no target is not recorded, so its later moves and its release find no
    // entry and do nothing.
    if (fingers_.empty() && !firstFinger(p.global)) return;
    fingers_[p.id] = p.global;
    fingerOrder_.append(p.id);
    refocus();
    // When the gesture is already accepted, a further finger only resets the baseline for the
    // coming steps.
    if (touchAccepted_) touchStart();
}

void PosSlipGestureMachine::pointerMove(const PosPointer& p) {
    if (!enabled_) return;
    if (pressId_ == p.id) {
        if (tapAlive_ && distance(p.global, pressAt_) > slops_.tap) cancelTap();
        if (mousePress_) {
            if (!mouseDragging_ && mouseOnElement_ && distance(p.global, pressAt_) > slops_.mouseDrag) {
                mouseDragging_ = true;
                cancelTap();
                if (const auto e = elementAt(pressAt_)) begin(*e, true);
                // Starting from the press point hands the slop distance on as well. A press at x
                // 100 that first drags at x 106 moves 6 pixels, or 12 dots at 2 dots per pixel.
                mouseLast_ = pressAt_;
            }
            if (mouseDragging_ && active_) {
                const QPointF step = p.global - mouseLast_;
                mouseLast_ = p.global;
                if (onGestureUpdate) onGestureUpdate(PosSlipTransform{1, 0, step * dotsPerPixel_.value_or(1), true});
            }
        }
    }
    const auto it = fingers_.find(p.id);
    if (it == fingers_.end()) return;
    it->second = p.global;
    touchMoved();
}

void PosSlipGestureMachine::pointerUp(const PosPointer& p) {
    if (!enabled_) return;
    if (gripCentre_) gripUp();
    if (pressId_ == p.id) {
        // Must be read before endPress() clears these flags.
        const bool tap = tapAlive_ && !mouseDragging_ && !touchAccepted_;
        endPress();
        if (tap && onSelect) {
            const auto e = elementAt(p.global);
            selected_ = e;
            // A tap beside every element passes no element, which clears the selection.
            onSelect(e);
        }
    }
    fingerGone(p.id);
}

void PosSlipGestureMachine::pointerCancel(const PosPointer& p) {
    if (!enabled_) return;
    if (gripCentre_) gripUp();
    if (pressId_ == p.id) endPress();
    fingerGone(p.id);
}

void PosSlipGestureMachine::endPress() {
    const bool dragged = mouseDragging_;
    pressId_.reset();
    tapAlive_ = false;
    mousePress_ = false;
    mouseDragging_ = false;
    // Only a mouse drag is finished here; a touch gesture ends in fingerGone() when the last
    // finger leaves.
    if (dragged) finish();
}

bool PosSlipGestureMachine::firstFinger(QPointF p) {
    const auto hit = elementAt(p);
    std::optional<PosSlipElement> target = hit;
    // Lets a small selected element be pinched from outside its box. One finger there cannot move
    // it, because touchOnElement_ stays false; a second finger allows panning.
    if (!target && selected_ && probe_.rectOf && probe_.rectOf(*selected_)) target = selected_;
    touchTarget_ = target;
    touchOnElement_ = hit.has_value();
    return target.has_value();
}

QPointF PosSlipGestureMachine::focalNow() const {
    QPointF sum;
    for (const auto& [id, at] : fingers_) sum += at;
    return fingers_.empty() ? QPointF() : sum / double(fingers_.size());
}

double PosSlipGestureMachine::spanNow() const {
    if (fingers_.size() < 2) return 0;
    const QPointF focal = focalNow();
    double sum = 0;
    for (const auto& [id, at] : fingers_) sum += distance(at, focal);
    // The mean distance from the centre of the fingers. Two fingers 100 apart give 50, and at 150
    // apart they give 75, a scale of 1.5.
    return sum / double(fingers_.size());
}

double PosSlipGestureMachine::lineAngle(const std::map<int, QPointF>& at) const {
    if (fingerOrder_.size() < 2) return 0;
    // The order of touching fixes the direction of the line, and further fingers do not affect the
    // angle. The map is sorted by pointer id, so its own order would not serve.
    const auto a = at.find(fingerOrder_[0]);
    const auto b = at.find(fingerOrder_[1]);
    if (a == at.end() || b == at.end()) return 0;
    return std::atan2(b->second.y() - a->second.y(), b->second.x() - a->second.x());
}

void PosSlipGestureMachine::refocus() {
    fingersAtChange_ = fingers_;
    focus_ = focalNow();
    spanAtChange_ = spanNow();
}

void PosSlipGestureMachine::touchMoved() {
    if (!touchAccepted_) {
        bool claim = false;
        // A pure turn leaves the centre and the span as they were, so the two tests below would
        // miss it.
        if (fingers_.size() >= 2 &&
            std::abs(wrapped(lineAngle(fingers_) - lineAngle(fingersAtChange_))) > slops_.earlyTurnRadians) {
            claim = true;
        }
        if (focus_ && distance(focalNow(), *focus_) > slops_.touchPan) claim = true;
        if (fingers_.size() >= 2 && std::abs(spanNow() - spanAtChange_) > slops_.touchScale) claim = true;
        if (!claim) return;
        touchAccepted_ = true;
        cancelTap();
        // Starts from the focus before the slop, so the update that follows includes the movement
        // that claimed the gesture.
        touchStart();
    }
    touchUpdate();
}

void PosSlipGestureMachine::touchStart() {
    // While a gesture runs, this only resets the reference values; the totals in scale_ and turn_
    // carry on.
    if (!active_) {
        if (!touchTarget_) return;
        begin(*touchTarget_, touchOnElement_);
    }
    lastScale_ = 1;
    lastRotation_ = 0;
    lastFocal_ = focus_.value_or(focalNow());
    // Panning stays allowed after the second finger lifts, until the gesture ends.
    if (fingers_.size() > 1) panAllowed_ = true;
}

void PosSlipGestureMachine::touchUpdate() {
    if (!active_) return;
    const double reportedScale = spanAtChange_ > 0 ? spanNow() / spanAtChange_ : 1.0;
    const double reportedRotation = fingers_.size() >= 2 ? lineAngle(fingers_) - lineAngle(fingersAtChange_) : 0.0;
    const QPointF focal = focalNow();
    if (fingers_.size() > 1) {
        // Only the change since the last report is multiplied in. After a pinch to 1.5, lifting a
        // finger and pinching again by 1.2 gives 1.8.
        if (lastScale_ > 0 && reportedScale > 0) scale_ = scale_ * reportedScale / lastScale_;
        const double step = wrapped(reportedRotation - lastRotation_);
        // With y pointing down the angle grows clockwise, so the subtraction makes anticlockwise
        // turns positive.
        turn_ -= step * 180 / kPi;
    }
    lastScale_ = reportedScale;
    lastRotation_ = reportedRotation;
    const QPointF focalStep = focal - lastFocal_;
    lastFocal_ = focal;
    const QPointF pan = panAllowed_ ? focalStep * dotsPerPixel_.value_or(1) : QPointF();
    if (onGestureUpdate) onGestureUpdate(PosSlipTransform{scale_, turn_, pan, true});
}

void PosSlipGestureMachine::fingerGone(int id) {
    if (fingers_.erase(id) == 0) return;
    fingerOrder_.removeAll(id);
    if (fingers_.empty()) {
        fingersAtChange_.clear();
        focus_.reset();
        spanAtChange_ = 0;
        touchAccepted_ = false;
        touchTarget_.reset();
        finish();
        return;
    }
    refocus();
    // The remaining fingers continue the same gesture from their present places.
    if (touchAccepted_) touchStart();
}

bool PosSlipGestureMachine::wheel(QPointF global, double dy, bool control) {
    if (!enabled_ || !selected_ || active_) return false;
    bool over = false;
    if (probe_.rectOf) {
        if (const auto r = probe_.rectOf(*selected_)) {
            over = global.x() >= r->left() && global.x() < r->right() && global.y() >= r->top() &&
                   global.y() < r->bottom();
        }
    }
    // The hit test is a second chance, for a missing box or a point outside it.
    if (!over) over = elementAt(global) == selected_;
    if (!over || dy == 0) return false;
    // A change of direction discards the partial sum, so the first movement back is not used up
    // cancelling it.
    if (wheelSum_ != 0 && (wheelSum_ < 0) != (dy < 0)) wheelSum_ = 0;
    wheelSum_ += dy;
    // Returns true because the event was used, even though no step is due yet. With a notch of
    // 100, two events of 60 give one step, and the extra 20 is dropped.
    if (std::abs(wheelSum_) < slops_.wheelNotch) return true;
    wheelSum_ = 0;
    if (onWheel) onWheel(*selected_, dy < 0 ? 1 : -1, control);
    return true;
}

void PosSlipGestureMachine::gripDown(QPointF global) {
    if (!enabled_ || !selected_) return;
    if (!selectedRect_) return;
    gripCentre_ = selectedRect_->center();
    gripLast_ = global;
    begin(*selected_, false);
}

void PosSlipGestureMachine::gripMove(QPointF global, bool shift) {
    if (!enabled_ || !active_ || !gripCentre_) return;
    // The box can change as the element turns, so the centre is refreshed, and both angles below
    // are taken from that same point.
    if (selectedRect_) gripCentre_ = selectedRect_->center();
    const QPointF c = *gripCentre_;
    const double a = std::atan2(global.y() - c.y(), global.x() - c.x());
    const double b = std::atan2(gripLast_.y() - c.y(), gripLast_.x() - c.x());
    gripLast_ = global;
    double step = a - b;
    // Two atan2 results differ by at most a full turn, so one correction is enough. Going from 179
    // to -179 degrees gives -358, which becomes 2.
    if (step > kPi) step -= 2 * kPi;
    if (step < -kPi) step += 2 * kPi;
    turn_ -= step * 180 / kPi;
    // Holding shift passes false in the last field, where mouse and touch updates pass true.
    if (onGestureUpdate) onGestureUpdate(PosSlipTransform{scale_, turn_, QPointF(), !shift});
}

void PosSlipGestureMachine::gripUp() {
    if (!gripCentre_) return;
    gripCentre_.reset();
    finish();
}

QPointF posGripAt(const QRectF& r, std::optional<QSizeF> area) {
    const double inf = std::numeric_limits<double>::infinity();
    const double width = area ? area->width() : inf;
    const double height = area ? area->height() : inf;
    // The grip is 22 pixels square with a gap of 6, so it fits above from a top of 28. After that
    // the right side, the left side and finally the element's own top right corner are tried.
    // Without an area the right side has no limit.
    if (r.top() - 22 - 6 >= 0) return {r.center().x() - 11, r.top() - 28};
    const double top = std::clamp(r.center().y() - 11, 0.0, std::max(0.0, height - 22));
    if (r.right() + 6 + 22 <= width) return {r.right() + 6, top};
    if (r.left() - 6 - 22 >= 0) return {r.left() - 6 - 22, top};
    return {std::max(0.0, r.right() - 24), std::max(0.0, r.top() + 2)};
}

QPointF posLabelAt(const QRectF& r, bool desktop, std::optional<QSizeF> area) {
    const double inf = std::numeric_limits<double>::infinity();
    const double width = area ? area->width() : inf;
    const double height = area ? area->height() : inf;
    const double y = std::clamp(r.center().y() - 10, 0.0, std::max(0.0, height - 20));
    const QPointF grip = posGripAt(r, area);
    const QRectF gripBox(grip, QSizeF(22, 22));
    QList<QPointF> candidates{{r.center().x() - 39, r.top() - 24}};
    // A grip above the element covers the usual label place. With the element's top at 100 the
    // grip starts at 72 and the label at 76 would overlap it, so the label goes to 48.
    if (desktop) candidates.append({r.center().x() - 39, grip.y() - 24});
    candidates.append({r.left() - 82, y});
    candidates.append({r.right() + 4, y});
    // The first place that lies inside the area and, on desktop, clear of the grip wins, so the
    // order of the list is the order of preference.
    for (const QPointF& c : candidates) {
        const QRectF box(c, QSizeF(78, 20));
        const bool inside = c.x() >= 0 && c.y() >= 0 && c.x() + 78 <= width && c.y() + 20 <= height;
        if (!inside) continue;
        if (desktop && box.intersects(gripBox)) continue;
        return c;
    }
    return {r.center().x() - 39, std::max(0.0, r.bottom() - 22)};
}

} // namespace qm
