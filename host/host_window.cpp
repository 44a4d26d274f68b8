#include "host/host_window.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace qm::host {

HostWindow::HostWindow() : view_(new QWidget(this)) {
    setObjectName(QStringLiteral("hostWindow"));
    setWindowTitle(QString::fromLatin1(kTitle));
    setMinimumSize(kMinWidth, kMinHeight);
    setGeometry(kX, kY, kWidth, kHeight);
    view_->setObjectName(QStringLiteral("engineView"));
    setCentralWidget(view_);
}

void HostWindow::showFirstFrame() {
    if (shown_) return;
    shown_ = true;
    show();
    watchFirstExpose();
}

void HostWindow::watchFirstExpose() {
    QWindow* window = windowHandle();
    if (!window) return;
    if (window->isExposed()) {
        signalFirstExpose();
        return;
    }
    // The window's own expose event; the content's paint events do not all reach this window.
    window->installEventFilter(this);
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        signalFirstExpose();
    }
    return QMainWindow::eventFilter(watched, event);
}

void HostWindow::signalFirstExpose() {
    // Once the expose event has painted the frame.
    QTimer::singleShot(0, this, [this] {
        if (exposedSignalled_) return;
        exposedSignalled_ = true;
        emit firstFrameExposed();
    });
}

void HostWindow::bringToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

} // namespace qm::host
