#pragma once

#include <QPointF>

#include <functional>
#include <memory>

namespace qm {

class Clock;
class Timer;

// Presses on a slip picture: taps, holds (500 ms) and line drags. A press on a
// line drags once it passes the drag threshold; a hold that moves past 6 pixels
// on a line drags too; a hold released in place is a hold. Positions are picture
// pixels.
class PosPicturePress {
public:
    static constexpr int kHoldMs = 500;
    static constexpr double kHoldSlop = 6;
    static constexpr double kTapSlop = 18;

    PosPicturePress(Clock& clock, double dragThreshold);
    ~PosPicturePress();

    // What the picture offers: taps, holds and drags are each wired or not.
    void setWired(bool tap, bool hold, bool drag) {
        tapWired_ = tap;
        holdWired_ = hold;
        dragWired_ = drag;
    }

    void press(QPointF at, bool onLine);
    void move(QPointF at);
    void release(QPointF at);
    void cancel();

    std::function<void(QPointF)> onTap;
    std::function<void(QPointF)> onHold;
    std::function<void(QPointF)> onDragStart;
    std::function<void(QPointF)> onDrag; // a delta in picture pixels
    std::function<void()> onDragEnd;

private:
    void reset();
    // A drag begins at the press point; each move hands on its step from the last.
    void startDrag();
    void dragTo(QPointF at);

    std::unique_ptr<Timer> timer_;
    double dragThreshold_;
    bool tapWired_ = false;
    bool holdWired_ = false;
    bool dragWired_ = false;

    bool pressed_ = false;
    bool onLine_ = false;
    QPointF start_;
    QPointF last_;
    bool tapAlive_ = false;
    bool held_ = false; // the hold was accepted
    bool holdMoved_ = false;
    bool dragging_ = false;
};

} // namespace qm
