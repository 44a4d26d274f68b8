#include "core/desktop/theme/flags.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace qm {

namespace flags_detail {
namespace {

constexpr int kW = 36;
constexpr int kH = 24;

// A five-pointed star centred at c with outer radius r.
QPainterPath star(QPointF c, qreal r) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal radius = i % 2 == 0 ? r : r * 0.382;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(c.x() + radius * std::cos(a), c.y() + radius * std::sin(a));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

QPixmap myanmar() {
    QPixmap pm(kW, kH);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(0, 0, kW, kH / 3, QColor(0xFE, 0xCB, 0x00));
    p.fillRect(0, kH / 3, kW, kH / 3, QColor(0x34, 0xB2, 0x33));
    p.fillRect(0, 2 * kH / 3, kW, kH - 2 * kH / 3, QColor(0xEA, 0x28, 0x39));
    p.fillPath(star(QPointF(kW / 2.0, kH / 2.0 + 1), kH * 0.42), Qt::white);
    return pm;
}

QPixmap unitedStates() {
    QPixmap pm(kW, kH);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stripe = kH / 13.0;
    for (int i = 0; i < 13; ++i)
        p.fillRect(QRectF(0, i * stripe, kW, stripe + 0.5), i % 2 == 0 ? QColor(0xB2, 0x22, 0x34) : QColor(Qt::white));
    const QRectF canton(0, 0, kW * 0.42, stripe * 7);
    p.fillRect(canton, QColor(0x3C, 0x3B, 0x6E));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 5; ++col)
            p.drawEllipse(QPointF(canton.left() + 1.8 + col * 2.9, canton.top() + 1.8 + row * 3.1), 0.6, 0.6);
    return pm;
}

} // namespace
} // namespace flags_detail

QIcon languageFlag(const QString& code) {
    if (code == QLatin1String("my")) return QIcon(flags_detail::myanmar());
    if (code == QLatin1String("en")) return QIcon(flags_detail::unitedStates());
    return {};
}

} // namespace qm
