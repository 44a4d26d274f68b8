#include "core/widgets/dialogs/dialog_barrier.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_wait.h"

#include <QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPointer>

#include <memory>

namespace qm {

namespace dialog_barrier_detail {
namespace {

// The dimmed layer over the screen's window while a dialog is open: a press on
// it rejects the dialog.
class DialogBarrier : public QWidget {
public:
    DialogBarrier(QWidget* window, QDialog* dialog) : QWidget(window), dialog_(dialog) {
        setObjectName(QStringLiteral("dialogBarrier"));
        DesktopTheme::fill(this, DesktopTheme::scrim);
        setGeometry(window->rect());
        window->installEventFilter(this);
        raise();
        show();
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (dialog_) dialog_->reject();
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == parent() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return false;
    }

private:
    QPointer<QDialog> dialog_;
};

QPointer<QWidget> showOverBarrier(QDialog* dialog, QWidget* screen) {
    QPointer<QWidget> barrier = new DialogBarrier(screen->window(), dialog);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return barrier;
}

} // namespace
} // namespace dialog_barrier_detail

QCoro::Task<int> openDialogDismissible(QDialog* dialog, QWidget* screen) {
    auto relay = std::make_unique<DialogEndRelay>(dialog);
    QPointer<QWidget> barrier = dialog_barrier_detail::showOverBarrier(dialog, screen);
    const int result = co_await qCoro(relay.get(), &DialogEndRelay::ended);
    if (barrier) barrier->deleteLater();
    co_return result;
}

int execDialogDismissible(QDialog* dialog, QWidget* screen) {
    DialogEndRelay relay(dialog);
    int result = QDialog::Rejected;
    QEventLoop loop;
    QObject::connect(&relay, &DialogEndRelay::ended, &loop, [&result, &loop](int r) {
        result = r;
        loop.quit();
    });
    QPointer<QWidget> barrier = dialog_barrier_detail::showOverBarrier(dialog, screen);
    loop.exec(QEventLoop::DialogExec);
    if (barrier) barrier->deleteLater();
    return result;
}

} // namespace qm
