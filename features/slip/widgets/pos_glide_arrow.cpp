/*
 * Feeds left mouse, keyboard and accessibility input to a PosGlideRepeat in place of the button's
 * own click handling. A press starts it and a release finishes or cancels it, while hiding,
 * disabling or destroying the button cancels it.
 */
#include "features/slip/widgets/pos_glide_arrow.h"

#include "core/desktop/theme/desktop_theme.h"
#include "features/slip/widgets/pos_icons.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace qm {

PosGlideArrow::PosGlideArrow(Clock& clock, char16_t glyph, const QString& tooltip, QWidget* parent)
    : QToolButton(parent), repeat_(clock) {
    setIcon(posIcon(glyph, DesktopTheme::text, 18));
    setIconSize(QSize(18, 18));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(30, 30);
    // Accessibility services press the button: that is a tap.
    connect(this, &QToolButton::clicked, this, [this](bool) {
        // Left presses and the activate keys never reach the base class, so they emit no clicked
        // signal and are not counted a second time here.
        if (!isDown()) repeat_.activate();
    });
}

PosGlideArrow::~PosGlideArrow() { repeat_.cancel(); }

void PosGlideArrow::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QToolButton::mousePressEvent(e);
    setDown(true);
    repeat_.press();
    e->accept();
}

void PosGlideArrow::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QToolButton::mouseReleaseEvent(e);
    setDown(false);
    // Once holding() is true, release() is called even off the button; an earlier release outside
    // the button cancels the press instead.
    if (rect().contains(e->position().toPoint()) || repeat_.holding())
        repeat_.release();
    else
        repeat_.cancel();
    e->accept();
}

void PosGlideArrow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
        e->key() == Qt::Key_Select) {
        repeat_.activate();
        e->accept();
        return;
    }
    QToolButton::keyPressEvent(e);
}

void PosGlideArrow::hideEvent(QHideEvent* e) {
    repeat_.cancel();
    QToolButton::hideEvent(e);
}

void PosGlideArrow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange && !isEnabled()) repeat_.cancel();
    QToolButton::changeEvent(e);
}

} // namespace qm
