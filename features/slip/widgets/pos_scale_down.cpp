/*
 * Fits a view under a height limit by giving it a paint scale and a horizontal offset, not by
 * changing its natural size. Each change of limit or natural size runs relayout, which sizes both
 * widgets and passes the factor on.
 */
#include "features/slip/widgets/pos_scale_down.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace qm {

void PosScalableView::setViewScale(double scale, double dx) {
    if (scale == scale_ && dx == dx_) return;
    scale_ = scale;
    dx_ = dx;
    update();
}

QRectF PosScalableView::globalOf(const QRectF& natural) const {
    const QRectF local = fromNatural(natural);
    const QPointF origin = mapToGlobal(QPointF(0, 0));
    return local.translated(origin);
}

PosScaleDownToHeight::PosScaleDownToHeight(PosScalableView* child, QWidget* parent) : QWidget(parent), child_(child) {
    setObjectName(QStringLiteral("posScaleDown"));
    child_->setParent(this);
    connect(child_, &PosScalableView::naturalSizeChanged, this, &PosScaleDownToHeight::relayout);
    relayout();
}

void PosScaleDownToHeight::setMaxHeight(double maxHeight) {
    if (maxHeight == maxHeight_) return;
    maxHeight_ = maxHeight;
    relayout();
}

QSize PosScaleDownToHeight::sizeHint() const {
    return QSize(int(std::ceil(box_.width())), int(std::ceil(box_.height())));
}

void PosScaleDownToHeight::resizeEvent(QResizeEvent*) {
    if (child_) child_->setGeometry(rect());
}

void PosScaleDownToHeight::relayout() {
    if (!child_) return;
    const QSizeF natural = child_->naturalSize();
    const double limit = std::max(0.0, maxHeight_);
    double scale = 1;
    // Up to half a pixel of excess is tolerated: with a limit of 200, a height of 200.4 stays at 1
    // and 400 gets 0.5.
    if (natural.height() > 0 && natural.height() > limit + 0.5) scale = limit / natural.height();
    scale_ = scale;
    box_ = QSizeF(natural.width(), natural.height() * scale);
    // The box keeps the natural width, so a 300 wide view at 0.5 is shifted by (300 - 150) / 2 =
    // 75.
    const double dx = (box_.width() - natural.width() * scale) / 2;
    setFixedSize(sizeHint());
    child_->setGeometry(rect());
    child_->setViewScale(scale, dx);
    updateGeometry();
    if (scale != lastReported_ && onScale) {
        lastReported_ = scale;
        QPointer<PosScaleDownToHeight> self(this);
        // Queued so that onScale never runs inside a layout pass.
        QMetaObject::invokeMethod(
            this,
            [self, scale] {
                if (self && self->onScale) self->onScale(scale);
            },
            Qt::QueuedConnection);
    }
}

} // namespace qm
