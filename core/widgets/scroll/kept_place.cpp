#include "core/widgets/scroll/kept_place.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace qm {

namespace kept_place_detail {
namespace {

// Sets the bar back to `at`; when the new content is not laid out yet and the
// bar cannot reach it, once more after the layout (unless it moved since).
void keepValue(QScrollBar* bar, int at) {
    bar->setValue(at);
    if (bar->value() == at) return;
    const int clamped = bar->value();
    QPointer<QScrollBar> guard(bar);
    QTimer::singleShot(0, bar, [guard, at, clamped] {
        if (guard && guard->value() == clamped) guard->setValue(at);
    });
}

// Shown, or to be shown with `root`: neither it nor a parent up to `root` was hidden on purpose.
bool shownWith(const QWidget* w, const QWidget* root) {
    for (; w && w != root; w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    return w == root;
}

} // namespace
} // namespace kept_place_detail

void replaceScrolledContent(QScrollArea* scroll, QWidget* content) {
    if (!scroll) return;
    const int down = scroll->verticalScrollBar()->value();
    const int across = scroll->horizontalScrollBar()->value();
    if (QWidget* old = scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll->setWidget(content);
    kept_place_detail::keepValue(scroll->verticalScrollBar(), down);
    kept_place_detail::keepValue(scroll->horizontalScrollBar(), across);
}

void keepScrollPlace(QAbstractScrollArea* scroll, int down) {
    if (scroll) kept_place_detail::keepValue(scroll->verticalScrollBar(), down);
}

KeptFocus::KeptFocus(const QWidget* root) {
    const QWidget* focus = QApplication::focusWidget();
    if (!root || !focus || focus == root || !root->isAncestorOf(focus)) return;
    name_ = focus->objectName();
    if (const auto* edit = qobject_cast<const QLineEdit*>(focus)) {
        cursor_ = edit->cursorPosition();
        selectionStart_ = edit->selectionStart();
        selectionLength_ = edit->selectionLength();
    }
}

void KeptFocus::restore(QWidget* root) const {
    if (!root || name_.isEmpty()) return;
    QWidget* again = nullptr;
    for (QWidget* w : root->findChildren<QWidget*>(name_))
        if (kept_place_detail::shownWith(w, root) && w->isEnabled()) {
            again = w;
            break;
        }
    if (!again || again->hasFocus()) return;
    const int cursor = cursor_;
    const int start = selectionStart_;
    const int length = selectionLength_;
    const auto give = [cursor, start, length](QWidget* w) {
        w->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            if (start >= 0)
                edit->setSelection(start, length);
            else if (cursor >= 0)
                edit->setCursorPosition(cursor);
        }
    };
    if (again->isVisible()) {
        give(again);
        return;
    }
    // Added to a shown screen, it shows on the next turn of the event loop.
    QPointer<QWidget> later(again);
    QTimer::singleShot(0, again, [later, give] {
        if (later && later->isVisible() && later->isEnabled()) give(later);
    });
}

} // namespace qm
