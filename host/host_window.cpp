#include "host/host_window.h"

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
    // Polled on the event loop: the content's paint events do not all reach this window.
    QTimer::singleShot(5, this, [this] {
        if (exposedSignalled_) return;
        if (windowHandle() && windowHandle()->isExposed()) {
            exposedSignalled_ = true;
            emit firstFrameExposed();
            return;
        }
        watchFirstExpose();
    });
}

void HostWindow::bringToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

} // namespace qm::host
