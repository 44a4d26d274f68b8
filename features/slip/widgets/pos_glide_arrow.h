#pragma once

#include "features/slip/viewmodel/pos_glide_repeat.h"

#include <QToolButton>

#include <memory>

namespace qm {

class Clock;

// A glide arrow of an element row: a tap moves the element 8 dots, a held press
// keeps moving it 2 dots every 40 ms. The keyboard's activate keys and
// accessibility services tap it.
class PosGlideArrow : public QToolButton {
    Q_OBJECT
public:
    PosGlideArrow(Clock& clock, char16_t glyph, const QString& tooltip, QWidget* parent = nullptr);
    ~PosGlideArrow() override;

    PosGlideRepeat& repeat() { return repeat_; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    PosGlideRepeat repeat_;
};

} // namespace qm
