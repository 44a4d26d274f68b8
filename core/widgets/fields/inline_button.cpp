#include "core/widgets/fields/inline_button.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QEvent>
#include <QLineEdit>
#include <QToolButton>

namespace qm {

namespace inline_button_detail {
namespace {

// Keeps the button at the field's right end, vertically centred.
class InlinePlacer : public QObject {
public:
    InlinePlacer(QLineEdit* edit, QToolButton* button) : QObject(edit), edit_(edit), button_(button) {}
    void place() {
        const QSize s = button_->sizeHint().boundedTo(QSize(30, edit_->height() - 4));
        button_->resize(s);
        button_->move(edit_->width() - s.width() - 4, (edit_->height() - s.height()) / 2);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == edit_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
        return false;
    }

private:
    QLineEdit* edit_;
    QToolButton* button_;
};

} // namespace
} // namespace inline_button_detail

void placeInside(QLineEdit* edit, QToolButton* button) {
    if (!edit || !button) return;
    button->setParent(edit);
    button->setAutoRaise(true);
    button->setCursor(Qt::ArrowCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(18, 18));
    const QMargins m = edit->textMargins();
    edit->setTextMargins(m.left(), m.top(), 30, m.bottom());
    auto* placer = new inline_button_detail::InlinePlacer(edit, button);
    edit->installEventFilter(placer);
    placer->place();
    button->show();
}

void usePasswordMask(QLineEdit* edit) {
    if (!edit) return;
    // "•" everywhere; input hints keep smart punctuation and suggestions away.
    DesktopTheme::addPasswordMask(edit);
    edit->setInputMethodHints(edit->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
}

} // namespace qm
