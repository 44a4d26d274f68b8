/*
 * Keeps the slip settings being designed and groups changes into undo steps. A continuous change
 * opens a step by remembering the settings before it, further changes join it, and closeStep()
 * turns it into one undo entry if anything differs at the end. Typing, wheel bursts and gestures
 * share that one open step, so starting one of them first closes what the other left open. After
 * close() the changing calls return without effect.
 */
#include "features/slip/viewmodel/pos_designer_history.h"

#include "core/utils/clock.h"

#include <algorithm>
#include <cmath>

namespace qm {

int posMinSizeDots(PosSlipElement e) { return e == PosSlipElement::qr ? 60 : 12; }
int posMaxSizeDots(PosSlipElement e) { return e == PosSlipElement::qr ? 240 : 120; }

// Keeps a reference to the clock, so the clock must outlive this object.
PosDesignerHistory::PosDesignerHistory(PosSlipSpec start, Clock& clock)
    : clock_(clock), spec_(std::move(start)), wheelTimer_(clock.createTimer()) {}

// Defined here because the header only forward declares Timer, and unique_ptr needs the full type
// to delete it.
PosDesignerHistory::~PosDesignerHistory() = default;

void PosDesignerHistory::notify() const {
    if (onChanged) onChanged();
}

bool PosDesignerHistory::wheelBurstRunning() const { return wheelTimer_ && wheelTimer_->active(); }

// Ends the burst but leaves its step open; callers follow with closeStep() where the step must
// end. The element is kept while a gesture runs, as it then belongs to the gesture.
void PosDesignerHistory::stopWheel() {
    if (!wheelBurstRunning()) return;
    wheelTimer_->cancel();
    if (!gestureBase_) gestureElement_.reset();
}

void PosDesignerHistory::closeStep() {
    const std::optional<PosSlipSpec> start = std::move(stepStart_);
    // A moved-from optional still holds a value, so it must be reset for the step to count as
    // closed.
    stepStart_.reset();
    typing_.reset();
    if (start && !(*start == spec_)) {
        undo_.append(*start);
    }
}

void PosDesignerHistory::openStep() { stepStart_ = spec_; }

// A change that arrives without begin() opens its own step. A new change also makes the redo list
// invalid, so it is cleared here and not when the step closes.
void PosDesignerHistory::apply(const PosSlipSpec& next) {
    if (next == spec_) return;
    if (!stepStart_) openStep();
    redo_.clear();
    spec_ = next;
}

void PosDesignerHistory::set(const PosSlipSpec& next, bool record) {
    if (closed_ || next == spec_) return;
    if (record) {
        stopWheel();
        // The open step must be stored before this change, or the two entries would land in the
        // wrong order.
        closeStep();
        undo_.append(spec_);
        redo_.clear();
        spec_ = next;
    } else {
        apply(next);
    }
    notify();
}

void PosDesignerHistory::begin() {
    if (closed_) return;
    stopWheel();
    closeStep();
    openStep();
    notify();
}

void PosDesignerHistory::end() {
    if (closed_) return;
    closeStep();
    notify();
}

void PosDesignerHistory::typed(const QString& fieldKey, const PosSlipSpec& next) {
    if (closed_) return;
    if (typing_ != fieldKey) {
        stopWheel();
        closeStep();
        // Set after closeStep(), which clears typing_.
        typing_ = fieldKey;
        openStep();
    }
    apply(next);
    notify();
}

void PosDesignerHistory::fieldLeft(const QString& fieldKey) {
    // A field that no longer owns the typing step must not close the step of another field.
    if (closed_ || typing_ != fieldKey) return;
    closeStep();
    notify();
}

void PosDesignerHistory::dropGesture() {
    if (wheelTimer_) wheelTimer_->cancel();
    gestureElement_.reset();
    gestureBase_.reset();
}

// The open step is closed first, so an unfinished change is what gets undone. A running gesture is
// dropped, and its later updates are ignored until the next gestureStart().
void PosDesignerHistory::undoOnce() {
    if (closed_) return;
    dropGesture();
    closeStep();
    if (!undo_.isEmpty()) {
        redo_.append(spec_);
        spec_ = undo_.takeLast();
        if (onSyncFields) onSyncFields();
    }
    notify();
}

void PosDesignerHistory::redoOnce() {
    if (closed_) return;
    dropGesture();
    // If the open step changed anything, apply() has already emptied the redo list and nothing is
    // redone.
    closeStep();
    if (!redo_.isEmpty()) {
        undo_.append(spec_);
        spec_ = redo_.takeLast();
        if (onSyncFields) onSyncFields();
    }
    notify();
}

bool PosDesignerHistory::canUndo() const { return !undo_.isEmpty() || (stepStart_ && !(*stepStart_ == spec_)); }

void PosDesignerHistory::select(std::optional<PosSlipElement> element) {
    if (closed_ || element == selected_) return;
    if (wheelBurstRunning()) {
        stopWheel();
        closeStep();
    }
    selected_ = element;
    notify();
}

void PosDesignerHistory::wheel(PosSlipElement element, int notches, bool turn) {
    if (closed_ || gestureBase_) return;
    if (wheelBurstRunning() && gestureElement_ != element) {
        stopWheel();
        closeStep();
    }
    // The first notch of a burst opens the step; notches that follow while the timer runs join it.
    if (!wheelBurstRunning()) {
        begin();
        gestureElement_ = element;
    }
    wheelTimer_->start(std::chrono::milliseconds(kWheelBurstMs), [this] {
        if (closed_) return;
        gestureElement_.reset();
        closeStep();
        notify();
    });
    PosSlipSpec next = spec_;
    if (turn) {
        const int step = element == PosSlipElement::qr ? 90 : 5;
        next = spec_.withAngle(element, spec_.angleOf(element) + notches * step);
    } else {
        const int step = element == PosSlipElement::qr ? 10 : 4;
        // With 4 dots a notch, 20 and three notches give 32, while 118 and one notch stop at 120.
        const int dots =
            std::clamp(spec_.sizeDotsOf(element) + notches * step, posMinSizeDots(element), posMaxSizeDots(element));
        next = spec_.withSizeDots(element, dots);
    }
    apply(next);
    notify();
}

void PosDesignerHistory::gestureStart(PosSlipElement element) {
    if (closed_) return;
    stopWheel();
    begin();
    gestureElement_ = element;
    gestureBase_ = spec_;
    sizing_ = false;
    turning_ = false;
    panX_ = 0;
    panY_ = 0;
    notify();
}

// Scale and turn are applied to the settings from gestureStart(), while pan is added up from call
// to call. A base size of 20 at scale 1.5 is 30 however many updates came before.
void PosDesignerHistory::gestureUpdate(const PosSlipTransform& t) {
    if (closed_ || !gestureElement_ || !gestureBase_) return;
    const PosSlipElement e = *gestureElement_;
    const PosSlipSpec& base = *gestureBase_;
    // Stays set for the rest of the gesture, so returning to scale 1 restores the starting size.
    if (t.scale != 1) sizing_ = true;
    // While the scale differs from 1, a turn below 4 is ignored, so a resize does not tilt the
    // element by accident. A turn without scaling counts at once.
    if (t.turn != 0 && (t.scale == 1 || std::abs(t.turn) >= 4)) turning_ = true;
    PosSlipSpec next = spec_;
    if (sizing_) {
        const double raw = std::round(base.sizeDotsOf(e) * t.scale);
        // Clamped as a double first, since converting a value too large for int is undefined.
        const int dots = int(std::clamp(raw, double(posMinSizeDots(e)), double(posMaxSizeDots(e))));
        next = next.withSizeDots(e, dots);
    }
    if (turning_) {
        const double angle = base.angleOf(e) + t.turn;
        const int a = e == PosSlipElement::qr ? PosAngle::nearestQuarter(angle) : PosAngle::snapped(t.snap, angle);
        next = next.withAngle(e, a);
    }
    panX_ += t.pan.x();
    panY_ += t.pan.y();
    // Only whole dots are applied and the fraction waits for the next update, so slow pans still
    // add up.
    const double wholeX = std::trunc(panX_);
    const double wholeY = std::trunc(panY_);
    panX_ -= wholeX;
    panY_ -= wholeY;
    if (wholeX != 0 || wholeY != 0) next = next.nudged(e, int(wholeX), int(wholeY));
    apply(next);
    notify();
}

void PosDesignerHistory::gestureEnd() {
    if (closed_) return;
    gestureElement_.reset();
    gestureBase_.reset();
    closeStep();
    notify();
}

std::optional<QString> PosDesignerHistory::gestureLabel() const {
    if (!gestureElement_) return std::nullopt;
    return QStringLiteral("%1 · %2°").arg(spec_.sizeDotsOf(*gestureElement_)).arg(spec_.angleOf(*gestureElement_));
}

// The settings stay as they are and an open step is not stored. Cancelling the timer ends a
// pending wheel burst.
void PosDesignerHistory::close() {
    closed_ = true;
    if (wheelTimer_) wheelTimer_->cancel();
}

} // namespace qm
