#pragma once

#include "features/slip/viewmodel/pos_slip_probe.h"
#include "features/slip/api/pos_slip_spec.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class Timer;

// The editing core of the slip designer: the working settings, their undo and
// redo steps, the wheel bursts and the gestures applied to one element. Every
// control of the designer changes the settings through it.
class PosDesignerHistory {
public:
    static constexpr int kWheelBurstMs = 700;

    PosDesignerHistory(PosSlipSpec start, Clock& clock);
    ~PosDesignerHistory();
    PosDesignerHistory(const PosDesignerHistory&) = delete;
    PosDesignerHistory& operator=(const PosDesignerHistory&) = delete;

    const PosSlipSpec& spec() const { return spec_; }

    // A discrete change (record) is a step of its own; a continuous one joins the open step.
    void set(const PosSlipSpec& next, bool record = true);
    void begin();
    void end();
    // A change typed into the field with that key: all typing in one field is one step.
    void typed(const QString& fieldKey, const PosSlipSpec& next);
    // The field lost focus: its typing step closes.
    void fieldLeft(const QString& fieldKey);
    const std::optional<QString>& typing() const { return typing_; }

    void undoOnce();
    void redoOnce();
    bool canUndo() const;
    bool canRedo() const { return !redo_.isEmpty(); }
    qsizetype undoDepth() const { return undo_.size(); }

    // What the gestures report.
    void select(std::optional<PosSlipElement> element);
    const std::optional<PosSlipElement>& selected() const { return selected_; }
    void gestureStart(PosSlipElement element);
    void gestureUpdate(const PosSlipTransform& t);
    void gestureEnd();
    void wheel(PosSlipElement element, int notches, bool turn);
    const std::optional<PosSlipElement>& gestureElement() const { return gestureElement_; }
    bool gestureRunning() const { return gestureBase_.has_value(); }
    bool wheelBurstRunning() const;
    // "<dots> · <angle>°" while a gesture or wheel burst runs.
    std::optional<QString> gestureLabel() const;

    // The dialog closed: the timer stops and later calls change nothing.
    void close();
    bool closed() const { return closed_; }

    // Told after every change of the settings or of the history's state.
    std::function<void()> onChanged;
    // Told after an undo or redo, so the text fields follow the settings.
    std::function<void()> onSyncFields;

private:
    void stopWheel();
    void closeStep();
    void openStep();
    void apply(const PosSlipSpec& next);
    void dropGesture();
    void notify() const;

    Clock& clock_;
    PosSlipSpec spec_;
    QList<PosSlipSpec> undo_;
    QList<PosSlipSpec> redo_;
    std::optional<PosSlipSpec> stepStart_;
    std::optional<QString> typing_;
    std::optional<PosSlipElement> selected_;
    std::optional<PosSlipElement> gestureElement_;
    std::optional<PosSlipSpec> gestureBase_;
    bool sizing_ = false;
    bool turning_ = false;
    double panX_ = 0;
    double panY_ = 0;
    std::unique_ptr<Timer> wheelTimer_;
    bool closed_ = false;
};

// Size bounds of an element in dots: 60..240 for the QR code, 12..120 else.
int posMinSizeDots(PosSlipElement e);
int posMaxSizeDots(PosSlipElement e);

} // namespace qm
