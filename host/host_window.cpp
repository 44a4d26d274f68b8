#include "host/host_window.h"

#include <QEvent>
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
}

void HostWindow::bringToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

bool HostWindow::event(QEvent* e) {
    const bool r = QMainWindow::event(e);
    if (!exposedSignalled_ && e->type() == QEvent::UpdateRequest) {
        // Fired after the first paint reached the window.
    }
    if (!exposedSignalled_ && (e->type() == QEvent::Paint || e->type() == QEvent::UpdateRequest) && windowHandle() &&
        windowHandle()->isExposed()) {
        exposedSignalled_ = true;
        emit firstFrameExposed();
    }
    return r;
}

} // namespace qm::host
