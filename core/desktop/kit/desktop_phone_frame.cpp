#include "core/desktop/kit/desktop_phone_frame.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QHBoxLayout>

namespace qm {

namespace {
int& phoneFrames() {
    static int n = 0;
    return n;
}
} // namespace

DesktopPhoneFrame::DesktopPhoneFrame(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("desktopPhoneFrame"));
    ++phoneFrames();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, DesktopTheme::windowBackground);
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    if (content_) {
        content_->setParent(this);
        content_->setFixedWidth(kWidth);
        row->addWidget(content_);
    }
    row->addStretch();
}

DesktopPhoneFrame::~DesktopPhoneFrame() {
    if (phoneFrames() > 0) --phoneFrames();
}

int DesktopPhoneFrame::liveCount() { return phoneFrames(); }

} // namespace qm
