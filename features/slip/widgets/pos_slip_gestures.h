#pragma once

#include "features/slip/viewmodel/pos_slip_gesture_machine.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace qm {

class PosSlipGestureOverlay;
class PosSlipTurnGrip;

// Lies over the designer's slip preview and feeds its raw mouse, touch and wheel
// events to the gesture machine; outlines the selected element, shows the
// designer's label beside it and, on the desktop, the turn grip.
class PosSlipGestures : public QWidget {
    Q_OBJECT
public:
    PosSlipGestures(PosSlipProbe& probe, QWidget* child, QWidget* parent = nullptr);
    ~PosSlipGestures() override;

    PosSlipGestureMachine& machine() { return machine_; }
    QWidget* child() const { return child_; }

    void setSelected(std::optional<PosSlipElement> e);
    void setLabel(std::optional<QString> label);
    void setDesktop(bool desktop);
    void setGesturesEnabled(bool on);
    bool gesturesEnabled() const { return enabled_; }

    // The outline of the selected element in this widget's coordinates, when known.
    const std::optional<QRectF>& selectedRect() const { return rect_; }
    const std::optional<QString>& label() const { return label_; }
    QRectF labelRect() const;
    QRectF gripRect() const;
    bool outlineShown() const;
    // Where a drawn part under a key sits, in this widget's coordinates: "posSlipGestureArea",
    // "posSlipSelected" (the outline), "posSlipLabelSlot" and "posSlipGestureLabel" (the
    // label), "posSlipGripSlot" (the turn grip's slot); none while it is not shown.
    std::optional<QRectF> keyedRect(const QString& key) const;

    QSize sizeHint() const override;
    // Measures again after the current frame.
    void measureLater();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class PosSlipGestureOverlay;
    friend class PosSlipTurnGrip;
    void measure();
    void placeChrome();
    bool handleOverlayEvent(QEvent* e);

    PosSlipProbe& probe_;
    PosSlipGestureMachine machine_;
    QPointer<QWidget> child_;
    PosSlipGestureOverlay* overlay_;
    PosSlipTurnGrip* grip_;
    std::optional<PosSlipElement> selected_;
    std::optional<QString> label_;
    std::optional<QRectF> rect_;
    std::optional<QSizeF> area_;
    bool desktop_ = true;
    bool enabled_ = true;
    bool measureQueued_ = false;
};

} // namespace qm
