/*
 * Replaces the style's tooltip timing on one widget through an event filter that is the widget's
 * child. A pointer event at a new spot restarts a timer on the UI clock, and when it runs out the
 * filter sends the help event itself, with a flag that lets this one past its own block.
 */
#include "core/widgets/tips/tool_tip_delay.h"

#include "core/utils/clock.h"
#include "core/widgets/ui_clock.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QToolTip>
#include <QWidget>

#include <memory>

namespace qm {

namespace tool_tip_delay_detail {
namespace {

const QString kName = QStringLiteral("qmToolTipDelay");

// Holds Qt's own tooltip events back and sends one itself once the pointer has rested.
class ToolTipDelay : public QObject {
public:
    ToolTipDelay(QWidget* widget, std::chrono::milliseconds delay)
        : QObject(widget), widget_(widget), delay_(delay), timer_(uiClock().createTimer()) {
        setObjectName(kName);
        // Without tracking, a widget gets move events only while a button is held.
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }
    ~ToolTipDelay() override { timer_->cancel(); }

    // A wait already running keeps its old length; the new delay counts from the next start.
    void setDelay(std::chrono::milliseconds delay) { delay_ = delay; }

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != widget_) return false;
        switch (e->type()) {
        case QEvent::ToolTip:
            // Ours goes through; the style's own timing is held back.
            return !sending_;
        case QEvent::Enter: rest(static_cast<QEnterEvent*>(e)->position().toPoint()); break;
        case QEvent::MouseMove: rest(static_cast<QMouseEvent*>(e)->position().toPoint()); break;
        case QEvent::HoverMove: rest(static_cast<QHoverEvent*>(e)->position().toPoint()); break;
        case QEvent::Leave:
        case QEvent::Hide:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel: timer_->cancel(); break;
        default: break;
        }
        return false;
    }

private:
    void rest(QPoint at) {
        // One spot can be reported by both mouse and hover events, and a repeat must not lengthen
        // the wait. Once the timer has stopped, the same spot starts a new one.
        if (at == at_ && timer_->active()) return;
        at_ = at;
        QPointer<ToolTipDelay> self(this);
        timer_->start(delay_, [self] {
            if (self) self->show();
        });
    }

    void show() {
        if (!widget_ || !widget_->isVisible()) return;
        QHelpEvent help(QEvent::ToolTip, at_, widget_->mapToGlobal(at_));
        // sendEvent returns only after delivery, so the flag covers just this event.
        sending_ = true;
        QCoreApplication::sendEvent(widget_, &help);
        sending_ = false;
    }

    QPointer<QWidget> widget_;
    std::chrono::milliseconds delay_;
    std::unique_ptr<Timer> timer_;
    QPoint at_{-1, -1};
    bool sending_ = false;
};

} // namespace
} // namespace tool_tip_delay_detail

void setToolTipDelay(QWidget* widget, std::chrono::milliseconds delay) {
    if (!widget) return;
    // A second call finds the first filter by its name and changes its delay, so a widget does not
    // collect several.
    QObject* held = widget->findChild<QObject*>(tool_tip_delay_detail::kName, Qt::FindDirectChildrenOnly);
    if (auto* existing = dynamic_cast<tool_tip_delay_detail::ToolTipDelay*>(held)) {
        existing->setDelay(delay);
        return;
    }
    new tool_tip_delay_detail::ToolTipDelay(widget, delay);
}

} // namespace qm
