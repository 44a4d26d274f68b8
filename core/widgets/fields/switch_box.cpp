#include "core/widgets/fields/switch_box.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qm {

namespace {
// The knob's gap to the track's edge.
constexpr int kKnobInset = 2;
} // namespace

SwitchBox::SwitchBox(QWidget* parent) : SwitchBox(QString(), parent) {}

SwitchBox::SwitchBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
}

QRect SwitchBox::trackRect() const {
    const int y = std::max(0, (height() - kTrackHeight) / 2);
    return {0, y, kTrackWidth, kTrackHeight};
}

QRect SwitchBox::knobRect() const {
    const QRect track = trackRect();
    const int d = kTrackHeight - 2 * kKnobInset;
    const int x = isChecked() ? track.right() - kKnobInset - d + 1 : track.left() + kKnobInset;
    return {x, track.top() + kKnobInset, d, d};
}

QSize SwitchBox::sizeHint() const {
    const QFontMetrics fm(font());
    int w = kTrackWidth;
    int h = kTrackHeight;
    if (!text().isEmpty()) {
        w += DesktopTheme::spaceS + fm.horizontalAdvance(text());
        h = std::max(h, fm.height());
    }
    return {w, h};
}

QSize SwitchBox::minimumSizeHint() const { return sizeHint(); }

bool SwitchBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void SwitchBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const bool enabled = isEnabled();
    QColor track = on ? DesktopTheme::accent : DesktopTheme::strongOutline;
    if (!enabled) track = on ? DesktopTheme::selection : DesktopTheme::outline;
    const QRectF t = QRectF(trackRect());
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(t, t.height() / 2, t.height() / 2);
    p.setBrush(DesktopTheme::surface);
    p.drawEllipse(QRectF(knobRect()));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(DesktopTheme::secondary, 1));
        p.drawRoundedRect(t.adjusted(0.5, 0.5, -0.5, -0.5), t.height() / 2, t.height() / 2);
    }
    if (!text().isEmpty()) {
        p.setPen(palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        const QRect label = rect().adjusted(kTrackWidth + DesktopTheme::spaceS, 0, 0, 0);
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
}

} // namespace qm
