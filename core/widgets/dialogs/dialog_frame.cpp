#include "core/widgets/dialogs/dialog_frame.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace qm {

namespace dialog_frame_detail {
namespace {

constexpr int kShadow = 16;

// Paints the card and its shadow under the dialog's children, and lets the
// card's empty parts drag the window.
class DialogFramePainter : public QObject {
public:
    explicit DialogFramePainter(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != dialog_) return false;
        switch (event->type()) {
        case QEvent::Paint: paint(); return false;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton && !(dialog_->windowFlags() & Qt::Popup)) {
                dragFrom_ = e->globalPosition().toPoint() - dialog_->frameGeometry().topLeft();
                dragging_ = true;
            }
            return false;
        }
        case QEvent::MouseMove:
            if (dragging_) {
                dialog_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragFrom_);
                return true;
            }
            return false;
        case QEvent::MouseButtonRelease: dragging_ = false; return false;
        default: return false;
        }
    }

private:
    void paint() {
        QPainter p(dialog_);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(dialog_->rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
        // A soft shadow: rounded rings that fade outwards, a little lower than the card.
        p.setPen(Qt::NoPen);
        for (int i = kShadow; i >= 1; --i) {
            QColor c = DesktopTheme::shadow;
            c.setAlphaF(c.alphaF() * 0.12 * (1.0 - double(i) / (kShadow + 1)));
            p.setBrush(c);
            p.drawRoundedRect(card.adjusted(-i, -i + 3, i, i + 3), DesktopTheme::radiusL + i,
                              DesktopTheme::radiusL + i);
        }
        p.setBrush(DesktopTheme::surface);
        p.setPen(QPen(DesktopTheme::strongOutline, 1));
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), DesktopTheme::radiusL, DesktopTheme::radiusL);
    }

    QDialog* dialog_;
    QPoint dragFrom_;
    bool dragging_ = false;
};

} // namespace
} // namespace dialog_frame_detail

int dialogShadowMargin() { return dialog_frame_detail::kShadow; }

void frameDialog(QDialog* dialog, bool dismissOutside) {
    if (!dialog || dialog->property("qmFramed").toBool()) return;
    dialog->setProperty("qmFramed", true);
    const bool wasModal = dialog->isModal();
    dialog->setWindowFlags((dismissOutside ? Qt::Popup : Qt::Dialog) | Qt::FramelessWindowHint |
                           Qt::NoDropShadowWindowHint);
    dialog->setModal(wasModal);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    dialog->setAttribute(Qt::WA_StyledBackground, false);
    dialog->setProperty("framed", true);
    const int m = dialog_frame_detail::kShadow;
    dialog->setContentsMargins(m, m, m, m);
    dialog->installEventFilter(new dialog_frame_detail::DialogFramePainter(dialog));
}

void centreDialogOn(QDialog* dialog, QWidget* window) {
    if (!dialog || !window) return;
    dialog->adjustSize();
    const QRect area = window->geometry();
    dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

} // namespace qm
