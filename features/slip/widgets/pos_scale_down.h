#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <limits>

namespace qm {

// A view that paints itself at a scale: it knows its natural size and maps
// between its natural coordinates and the widget's.
class PosScalableView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual QSizeF naturalSize() const = 0;
    virtual void setViewScale(double scale, double dx);
    double viewScale() const { return scale_; }
    double viewDx() const { return dx_; }

    QPointF toNatural(QPointF widgetPos) const { return (widgetPos - QPointF(dx_, 0)) / scale_; }
    QPointF fromNatural(QPointF p) const { return p * scale_ + QPointF(dx_, 0); }
    QRectF fromNatural(const QRectF& r) const { return {fromNatural(r.topLeft()), fromNatural(r.bottomRight())}; }
    QRectF globalOf(const QRectF& natural) const;

signals:
    void naturalSizeChanged();

private:
    double scale_ = 1;
    double dx_ = 0;
};

// Shrinks the view it holds (never enlarges it) until it fits a height, keeps
// it centred across, and reports a changed factor after the current frame.
class PosScaleDownToHeight : public QWidget {
    Q_OBJECT
public:
    explicit PosScaleDownToHeight(PosScalableView* child, QWidget* parent = nullptr);

    void setMaxHeight(double maxHeight);
    double maxHeight() const { return maxHeight_; }
    double scale() const { return scale_; }
    PosScalableView* child() const { return child_; }
    QSize sizeHint() const override;

    std::function<void(double)> onScale;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void relayout();

    QPointer<PosScalableView> child_;
    double maxHeight_ = std::numeric_limits<double>::infinity();
    double scale_ = 1;
    double lastReported_ = 1;
    QSizeF box_;
};

} // namespace qm
