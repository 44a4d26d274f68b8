/*
 * Lays a transparent input layer and a turn grip over a preview widget and feeds their mouse,
 * touch and wheel input to a gesture machine. The machine works in global coordinates, while the
 * outline, label and grip are placed in this widget's own. The selected element's rectangle comes
 * from the probe, measured in a queued call after changes to the probe, the selection or the size.
 * Each new measurement goes to the machine and moves the outline, label and grip.
 */
#include "features/slip/widgets/pos_slip_gestures.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

namespace qm {

namespace pos_slip_gestures_detail {
namespace {

// Airbrushes count as a stylus; a missing device or an unlisted type is unknown.
PosPointerKind kindOf(const QPointingDevice* device) {
    if (!device) return PosPointerKind::unknown;
    switch (device->type()) {
    case QInputDevice::DeviceType::Mouse: return PosPointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen: return PosPointerKind::touch;
    case QInputDevice::DeviceType::TouchPad: return PosPointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush: return PosPointerKind::stylus;
    default: return PosPointerKind::unknown;
    }
}

// Two missing rectangles are equal, and a missing one never equals a present one. The half pixel
// of tolerance keeps rounding in the coordinate mapping from causing endless new measurements.
bool near(const std::optional<QRectF>& a, const std::optional<QRectF>& b) {
    if (!a || !b) return !a && !b;
    return std::abs(a->left() - b->left()) < 0.5 && std::abs(a->top() - b->top()) < 0.5 &&
           std::abs(a->right() - b->right()) < 0.5 && std::abs(a->bottom() - b->bottom()) < 0.5;
}

} // namespace
} // namespace pos_slip_gestures_detail

using namespace pos_slip_gestures_detail;

// Takes the pointer input over the preview and paints the outline and label.
class PosSlipGestureOverlay : public QWidget {
public:
    explicit PosSlipGestureOverlay(PosSlipGestures* owner) : QWidget(owner), owner_(owner) {
        setObjectName(QStringLiteral("posSlipGestureArea"));
        // Without this attribute Qt delivers no touch events to the widget, and handleOverlayEvent
        // drops the mouse events made from touches.
        setAttribute(Qt::WA_AcceptTouchEvents);
        setMouseTracking(false);
    }

protected:
    bool event(QEvent* e) override {
        if (owner_->handleOverlayEvent(e)) return true;
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        // This check also guarantees that rect_ holds a value for the drawing below.
        if (!owner_->outlineShown()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QColor line = DesktopTheme::accent;
        line.setAlphaF(0.7);
        p.setPen(QPen(line, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(owner_->rect_->adjusted(-2, -2, 2, 2), 3, 3);
        if (owner_->label_) {
            const QRectF r = owner_->labelRect();
            QColor pill = DesktopTheme::text;
            pill.setAlphaF(0.82);
            p.setPen(Qt::NoPen);
            p.setBrush(pill);
            p.drawRoundedRect(r, 10, 10);
            QFont f = font();
            f.setPixelSize(12);
            f.setWeight(QFont::DemiBold);
            const QRectF inner = r.adjusted(8, 2, -8, -2);
            const QFontMetricsF m(f);
            const double w = m.horizontalAdvance(*owner_->label_);
            // The pill is 78 wide with 8 of padding on each side, which leaves 62. A label 93 wide
            // at 12 pixels is drawn at 12 * 62 / 93 = 8 pixels; the size stops at 6.
            if (w > inner.width() && w > 0) f.setPixelSize(std::max(6, int(12 * inner.width() / w)));
            p.setFont(f);
            p.setPen(DesktopTheme::onAccent);
            p.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, *owner_->label_);
        }
    }

private:
    PosSlipGestures* owner_;
};

// The round turn grip beside the selected element.
class PosSlipTurnGrip : public QWidget {
public:
    explicit PosSlipTurnGrip(PosSlipGestures* owner) : QWidget(owner), owner_(owner) {
        setObjectName(QStringLiteral("posSlipTurnGrip"));
        // The same size as in gripRect(), which places this widget.
        setFixedSize(22, 22);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(DesktopTheme::accent, 1.5));
        p.setBrush(DesktopTheme::surface);
        p.drawEllipse(QRectF(0.75, 0.75, 20.5, 20.5));
        // A counterclockwise turning arrow, 14 pixels.
        const QRectF arc(5, 5, 12, 12);
        QPainterPath path;
        path.arcMoveTo(arc, -60);
        // Angles run counterclockwise from three o'clock, so the arc goes from -60 to 210 degrees
        // and ends at the lower left, where the arrow head is attached.
        path.arcTo(arc, -60, 270);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        const QPointF tip = path.currentPosition();
        QPainterPath head;
        head.moveTo(tip + QPointF(-3, -1));
        head.lineTo(tip);
        head.lineTo(tip + QPointF(1, -3.5));
        p.drawPath(head);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        setCursor(Qt::ClosedHandCursor);
        // Global positions, because placeChrome can move the grip during the turn and local ones
        // would shift with it.
        owner_->machine_.gripDown(e->globalPosition());
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        owner_->machine_.gripMove(e->globalPosition(), e->modifiers().testFlag(Qt::ShiftModifier));
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        setCursor(Qt::OpenHandCursor);
        owner_->machine_.gripUp();
        e->accept();
    }

private:
    PosSlipGestures* owner_;
};

PosSlipGestures::PosSlipGestures(PosSlipProbe& probe, QWidget* child, QWidget* parent)
    : QWidget(parent), probe_(probe), machine_(probe), child_(child) {
    setObjectName(QStringLiteral("posSlipGestures"));
    child_->setParent(this);
    child_->installEventFilter(this);
    overlay_ = new PosSlipGestureOverlay(this);
    grip_ = new PosSlipTurnGrip(this);
    grip_->hide();
    // Takes over the probe's change callback, which the destructor clears again because it
    // captures this object.
    probe_.onChanged = [this] { measureLater(); };
    resize(sizeHint());
    placeChrome();
}

PosSlipGestures::~PosSlipGestures() {
    probe_.onChanged = nullptr;
    // The overlay and the grip call back into this object: they go first.
    delete grip_;
    delete overlay_;
    if (child_) child_->removeEventFilter(this);
}

QSize PosSlipGestures::sizeHint() const { return child_ ? child_->size() : QSize(); }

bool PosSlipGestures::eventFilter(QObject* watched, QEvent* e) {
    if (watched == child_ && (e->type() == QEvent::Resize || e->type() == QEvent::Move)) {
        // This widget copies the child's size, so the input layer covers exactly the preview.
        setFixedSize(child_->size());
        placeChrome();
        measureLater();
    }
    return QWidget::eventFilter(watched, e);
}

void PosSlipGestures::resizeEvent(QResizeEvent*) {
    placeChrome();
    measureLater();
}

void PosSlipGestures::setSelected(std::optional<PosSlipElement> e) {
    machine_.setSelected(e);
    if (e == selected_) return;
    selected_ = e;
    // Clears the outline at once when nothing is selected. On a switch to another element the old
    // rectangle stays until the queued measurement replaces it.
    if (!e) rect_.reset();
    placeChrome();
    measureLater();
}

void PosSlipGestures::setLabel(std::optional<QString> label) {
    if (label == label_) return;
    label_ = std::move(label);
    placeChrome();
}

void PosSlipGestures::setDesktop(bool desktop) {
    desktop_ = desktop;
    placeChrome();
}

// Disabling takes effect here at once but reaches the machine in a queued call, while enabling
// reaches it immediately.
void PosSlipGestures::setGesturesEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    // While gestures are off, mouse input passes through to the preview.
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents, !on);
    if (!on) {
        // The running gesture ends once, after this frame.
        QPointer<PosSlipGestures> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                // The flag is read again because gestures may have been enabled before this call
                // runs; the machine must then stay on.
                if (self && !self->enabled_) self->machine_.setEnabled(false);
            },
            Qt::QueuedConnection);
    } else {
        machine_.setEnabled(true);
    }
    placeChrome();
    measureLater();
}

bool PosSlipGestures::outlineShown() const { return enabled_ && selected_ && rect_; }

std::optional<QRectF> PosSlipGestures::keyedRect(const QString& key) const {
    // The input area is reported even without a selection; the other keys need a shown outline.
    if (key == QLatin1String("posSlipGestureArea")) return QRectF(overlay_->geometry());
    if (!outlineShown()) return std::nullopt;
    if (key == QLatin1String("posSlipSelected")) return rect_->adjusted(-2, -2, 2, 2);
    if (key == QLatin1String("posSlipLabelSlot") || key == QLatin1String("posSlipGestureLabel")) {
        if (!label_) return std::nullopt;
        return labelRect();
    }
    if (key == QLatin1String("posSlipGripSlot")) {
        if (!desktop_) return std::nullopt;
        return gripRect();
    }
    return std::nullopt;
}

QRectF PosSlipGestures::gripRect() const {
    if (!rect_) return {};
    return QRectF(posGripAt(*rect_, area_), QSizeF(22, 22));
}

QRectF PosSlipGestures::labelRect() const {
    if (!rect_) return {};
    // The 78 x 20 size fixes the pill that the overlay paints, so keyedRect reports the same
    // rectangle as is drawn.
    return QRectF(posLabelAt(*rect_, desktop_, area_), QSizeF(78, 20));
}

void PosSlipGestures::placeChrome() {
    overlay_->setGeometry(rect());
    // The overlay goes above the preview first and the grip above the overlay afterwards; in the
    // other order the overlay would take the grip's presses.
    overlay_->raise();
    const bool shown = outlineShown();
    grip_->setVisible(shown && desktop_);
    if (shown && desktop_) {
        grip_->move(gripRect().topLeft().toPoint());
        grip_->raise();
    }
    overlay_->update();
}

// Merges a burst of changes into one measurement, made once control is back in the event loop.
void PosSlipGestures::measureLater() {
    if (measureQueued_) return;
    measureQueued_ = true;
    QPointer<PosSlipGestures> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            // Cleared before measuring, so that measure() can queue another pass itself.
            self->measureQueued_ = false;
            self->measure();
        },
        Qt::QueuedConnection);
}

// Asks the probe for the selected element's global rectangle and keeps it in both coordinate
// systems: local for drawing, global for the machine.
void PosSlipGestures::measure() {
    std::optional<QRectF> r;
    std::optional<QRectF> global;
    if (selected_ && probe_.rectOf && isVisible()) {
        global = probe_.rectOf(*selected_);
        if (global) {
            const QPointF tl = mapFromGlobal(global->topLeft());
            const QPointF br = mapFromGlobal(global->bottomRight());
            r = QRectF(tl, br);
        }
    }
    const std::optional<QSizeF> area = isVisible() ? std::optional<QSizeF>(QSizeF(size())) : std::nullopt;
    // If the probe has no rectangle in the middle of a gesture, the last one is kept, so the
    // outline does not vanish under the pointer.
    if (!r && machine_.active() && selected_) {
        r = rect_;
        global = machine_.selectedRect();
    }
    // Nothing has changed, so no further pass is queued; this is what ends the chain of
    // measurements.
    if (near(r, rect_) && area == area_) return;
    rect_ = r;
    area_ = area;
    machine_.setSelectedRect(global);
    placeChrome();
    // Measures once more after a change and repeats until two passes agree, which follows a layout
    // that is still settling.
    measureLater();
}

// Returns true when the event is used up; false lets the overlay pass it to QWidget::event.
bool PosSlipGestures::handleOverlayEvent(QEvent* e) {
    if (!enabled_) return false;
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->source() != Qt::MouseEventNotSynthesized) return true; // touch arrives as touch
        if (e->type() != QEvent::MouseMove && m->button() != Qt::LeftButton) return true;
        // Moves also arrive while only another button is held, and these are swallowed.
        if (e->type() == QEvent::MouseMove && !(m->buttons() & Qt::LeftButton)) return true;
        // Events made from touches are already dropped above, so a touch screen device here is
        // counted as a mouse. The mouse has pointer id 0.
        const PosPointer p{0,
                           kindOf(m->pointingDevice()) == PosPointerKind::touch ? PosPointerKind::mouse
                                                                                : kindOf(m->pointingDevice()),
                           m->globalPosition()};
        if (e->type() == QEvent::MouseButtonPress) machine_.pointerDown(p);
        if (e->type() == QEvent::MouseMove) machine_.pointerMove(p);
        if (e->type() == QEvent::MouseButtonRelease) {
            machine_.pointerUp(p);
        }
        return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* t = static_cast<QTouchEvent*>(e);
        for (const QEventPoint& point : t->points()) {
            // Touch ids are shifted by 1000 to stay apart from the mouse's 0: point 2 becomes
            // pointer 1002.
            const PosPointer p{1000 + point.id(), PosPointerKind::touch, point.globalPosition()};
            // A cancel applies to each point in the event, whatever its own state.
            if (e->type() == QEvent::TouchCancel) {
                machine_.pointerCancel(p);
                continue;
            }
            switch (point.state()) {
            case QEventPoint::State::Pressed: machine_.pointerDown(p); break;
            case QEventPoint::State::Updated: machine_.pointerMove(p); break;
            case QEventPoint::State::Released: machine_.pointerUp(p); break;
            default: break;
            }
        }
        e->accept();
        return true;
    }
    case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        const QPoint pixels = w->pixelDelta();
        // Pixel deltas are preferred where the device gives them. Otherwise an angle delta of 120
        // becomes -40; the sign is turned so that positive values mean scrolling down.
        const double dy = !pixels.isNull() ? -pixels.y() : -w->angleDelta().y() / 3.0;
        const bool claimed = machine_.wheel(w->globalPosition(), dy, w->modifiers().testFlag(Qt::ControlModifier));
        if (claimed)
            w->accept();
        else
            w->ignore();
        // An unclaimed wheel event stays ignored, so Qt offers it to the parent widgets, such as a
        // scroll area.
        return claimed;
    }
    default: return false;
    }
}

} // namespace qm
