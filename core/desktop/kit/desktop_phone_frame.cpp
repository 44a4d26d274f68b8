#include "core/desktop/kit/desktop_phone_frame.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QHBoxLayout>

namespace qm {

namespace desktop_phone_frame_detail {
namespace {
int& phoneFrames() {
    static int n = 0;
    return n;
}
} // namespace
} // namespace desktop_phone_frame_detail

using namespace desktop_phone_frame_detail;

DesktopPhoneFrame::DesktopPhoneFrame(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("desktopPhoneFrame"));
    ++phoneFrames();
    DesktopTheme::fill(this, DesktopTheme::windowBackground);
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
