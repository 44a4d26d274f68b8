#include "core/desktop/kit/desktop_phone_frame.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/screen_scaling.h"

#include <QEvent>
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

DesktopPhoneFrame::DesktopPhoneFrame(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("desktopPhoneFrame"));
    ++desktop_phone_frame_detail::phoneFrames();
    DesktopTheme::fill(this, DesktopTheme::windowBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::noMargins);
    row->addStretch();
    if (content_) {
        content_->setParent(this);
        content_->setFixedWidth(kWidth);
        row->addWidget(content_);
    }
    row->addStretch();
}

DesktopPhoneFrame::~DesktopPhoneFrame() {
    int& frames = desktop_phone_frame_detail::phoneFrames();
    if (frames > 0) --frames;
    if (scaling_) {
        // The display this frame's close gives is for the frames that stay.
        disconnect(scaling_, nullptr, this, nullptr);
        scaling_->phoneFrameClosed();
    }
}

int DesktopPhoneFrame::liveCount() { return desktop_phone_frame_detail::phoneFrames(); }

ScreenScaling* DesktopPhoneFrame::scaling() const { return scaling_.data(); }

bool DesktopPhoneFrame::event(QEvent* e) {
    // Shown in the application, the frame joins its screen scaling once.
    if (e->type() == QEvent::Show || e->type() == QEvent::ParentChange) joinScaling();
    return QWidget::event(e);
}

void DesktopPhoneFrame::joinScaling() {
    if (scaling_ || !content_ || !isVisible()) return;
    scaling_ = ScreenScaling::of(this);
    if (!scaling_) return;
    texts_ = new ScaledTexts(content_);
    connect(scaling_, &ScreenScaling::changed, this, &DesktopPhoneFrame::scaleTexts);
    scaling_->phoneFrameOpened();
    scaleTexts();
}

void DesktopPhoneFrame::scaleTexts() {
    if (texts_ && scaling_) texts_->setFactor(scaling_->textFactor());
}

} // namespace qm
