#pragma once

#include "features/slip/viewmodel/pos_slip_probe.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <map>
#include <optional>

namespace qm {

enum class PosPointerKind { mouse, touch, stylus, trackpad, unknown };

// One raw pointer event, in global logical pixels.
struct PosPointer {
    int id = 0;
    PosPointerKind kind = PosPointerKind::mouse;
    QPointF global;
};

// Turns raw pointer, wheel and grip events over a slip preview into the
// designer's gesture calls: a tap selects, a mouse drag moves, one finger moves,
// two fingers pinch, turn and move, the grip turns, the wheel sizes or turns.
// It changes nothing itself; the element under a point comes from the probe.
class PosSlipGestureMachine {
public:
    struct Slops {
        double tap = 18;        // a press that moves further is no tap
        double mouseDrag = 6;   // a mouse drag starts past this distance
        double touchPan = 36;   // the touch recognizer's own pan threshold
        double touchScale = 18; // and its span threshold
        double wheelNotch = 40;
        double earlyTurnRadians = 0.0698; // 4 degrees
    };

    explicit PosSlipGestureMachine(const PosSlipProbe& probe) : PosSlipGestureMachine(probe, Slops{}) {}
    PosSlipGestureMachine(const PosSlipProbe& probe, Slops slops);

    void setSelected(std::optional<PosSlipElement> e) { selected_ = e; }
    const std::optional<PosSlipElement>& selected() const { return selected_; }
    // Where the selected element is drawn, in global pixels, as last measured.
    void setSelectedRect(std::optional<QRectF> global) { selectedRect_ = global; }
    const std::optional<QRectF>& selectedRect() const { return selectedRect_; }
    // Switched off: a running gesture ends once and nothing more is taken.
    void setEnabled(bool on);
    bool enabled() const { return enabled_; }

    void pointerDown(const PosPointer& p);
    void pointerMove(const PosPointer& p);
    void pointerUp(const PosPointer& p);
    void pointerCancel(const PosPointer& p);
    // A vertical scroll (negative is up); true when the event is claimed.
    bool wheel(QPointF global, double dy, bool control);
    void gripDown(QPointF global);
    void gripMove(QPointF global, bool shift);
    void gripUp();

    bool active() const { return active_; }
    bool gripDragging() const { return gripCentre_.has_value(); }
    bool touchAccepted() const { return touchAccepted_; }
    int fingers() const { return int(fingerOrder_.size()); }

    std::function<void(std::optional<PosSlipElement>)> onSelect;
    std::function<void(PosSlipElement)> onGestureStart;
    std::function<void(const PosSlipTransform&)> onGestureUpdate;
    std::function<void()> onGestureEnd;
    std::function<void(PosSlipElement, int, bool)> onWheel;

private:
    void begin(PosSlipElement e, bool panAllowed);
    void finish();
    // The mouse or first-finger press ends: its state is cleared and its drag finished.
    void endPress();
    std::optional<PosSlipElement> elementAt(QPointF p) const;
    bool firstFinger(QPointF p);
    void refocus();
    QPointF focalNow() const;
    double spanNow() const;
    double lineAngle(const std::map<int, QPointF>& at) const;
    void touchStart();
    void touchUpdate();
    void touchMoved();
    void fingerGone(int id);
    void cancelTap();

    const PosSlipProbe& probe_;
    Slops slops_;
    std::optional<PosSlipElement> selected_;
    std::optional<QRectF> selectedRect_;
    bool enabled_ = true;

    bool active_ = false;
    bool panAllowed_ = false;
    double scale_ = 1;
    double turn_ = 0;
    std::optional<double> dotsPerPixel_;

    // The primary pointer's tap and mouse drag.
    std::optional<int> pressId_;
    QPointF pressAt_;
    bool tapAlive_ = false;
    bool mousePress_ = false;
    bool mouseOnElement_ = false;
    bool mouseDragging_ = false;
    QPointF mouseLast_;

    // The touch recognizer.
    std::map<int, QPointF> fingers_;
    QList<int> fingerOrder_;
    std::map<int, QPointF> fingersAtChange_;
    std::optional<QPointF> focus_;
    double spanAtChange_ = 0;
    bool touchAccepted_ = false;
    std::optional<PosSlipElement> touchTarget_;
    bool touchOnElement_ = false;
    double lastScale_ = 1;
    double lastRotation_ = 0;
    QPointF lastFocal_;

    std::optional<QPointF> gripCentre_;
    QPointF gripLast_;
    double wheelSum_ = 0;
};

// The grip's top-left corner beside a selected rectangle r (area coordinates).
QPointF posGripAt(const QRectF& r, std::optional<QSizeF> area);
// The label's top-left corner (78 x 20) beside r, clear of the grip on the desktop.
QPointF posLabelAt(const QRectF& r, bool desktop, std::optional<QSizeF> area);

} // namespace qm
