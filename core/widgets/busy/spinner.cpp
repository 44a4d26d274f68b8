#include "core/widgets/busy/spinner.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace qm {

Spinner::Spinner(int size, QWidget* parent)
    : QWidget(parent), turn_(new QVariantAnimation(this)), color_(DesktopTheme::accent) {
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(900);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toReal();
        update();
    });
}

void Spinner::setColor(const QColor& color) {
    color_ = color;
    update();
}

QWidget* Spinner::centred(const QString& objectName, int size, QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(objectName);
    auto* lay = new QVBoxLayout(holder);
    lay->addStretch(1);
    lay->addWidget(new Spinner(size, holder), 0, Qt::AlignHCenter);
    lay->addStretch(1);
    return holder;
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(2.0, width() / 9.0);
    const QRectF r = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QColor track = color_;
    track.setAlpha(45);
    p.setPen(QPen(track, pen));
    p.drawEllipse(r);
    QPen arc(color_, pen);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt angles are in 1/16 degree, counter-clockwise from 3 o'clock.
    p.drawArc(r, static_cast<int>(-angle_ * 16), 100 * 16);
}

void Spinner::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    turn_->start();
}

void Spinner::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    turn_->stop();
}

} // namespace qm
