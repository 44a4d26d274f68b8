/*
 * Paints one icon-font glyph into a transparent pixmap and wraps it as a QIcon. The font family is
 * resolved on first use and kept for the process; an empty family selects the drawn box.
 */
#include "features/slip/widgets/pos_icons.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace qm {

namespace pos_icons_detail {
namespace {

QString iconFamily() {
    static const QString family = [] {
        const QString name = QStringLiteral("Material Icons");
        if (QFontDatabase::families().contains(name)) return name;
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        // addApplicationFont returns -1 when it fails, and that ends in an empty family.
        const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        return names.isEmpty() ? QString() : names.first();
    }();
    return family;
}

} // namespace
} // namespace pos_icons_detail

QIcon posIcon(char16_t glyph, const QColor& colour, int size) {
    // Size 18 gives a 36 x 36 bitmap, painted in 18 x 18 coordinates because of the ratio of 2.
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(colour);
    const QString family = pos_icons_detail::iconFamily();
    if (family.isEmpty()) {
        p.drawRect(QRectF(size * 0.2, size * 0.2, size * 0.6, size * 0.6));
    } else {
        QFont f(family);
        f.setPixelSize(size);
        p.setFont(f);
        p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QString(QChar(glyph)));
    }
    p.end();
    return QIcon(pm);
}

} // namespace qm
