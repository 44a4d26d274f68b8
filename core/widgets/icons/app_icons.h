#pragma once

#include <QByteArrayView>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStyle>

#include <optional>

class QLabel;
class QPainter;

namespace qm {

// The icons of the screens, drawn from the Material Design icon font
// (Debian's fonts-material-design-icons-iconfont) by their Material names
// ("wifi", "cloud_done", ...). The font and its codepoint map are read from
// their installed paths on first use; where either is missing, or a name is
// unknown, Qt's standard pixmap given as the fallback stands in.
class AppIcons {
public:
    // Whether the font and its codepoints could be loaded.
    static bool available();
    static QString family();
    static std::optional<char32_t> codepoint(const QString& name);
    // The icon's character (empty when the name is unknown or the font missing).
    static QString glyph(const QString& name);
    static QFont font(int pixelSize);

    // An icon in a colour (greyed when disabled); scales to any size.
    static QIcon icon(const QString& name, const QColor& color,
                      QStyle::StandardPixmap fallback = QStyle::SP_CustomBase);
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0,
                          QStyle::StandardPixmap fallback = QStyle::SP_CustomBase);
    // Shows the icon in a label at a size.
    static void show(QLabel* label, const QString& name, int size, const QColor& color,
                     QStyle::StandardPixmap fallback = QStyle::SP_CustomBase);

    // The codepoint map as the installed stylesheet variables file has it:
    // lines of `"name": e63e,`.
    static QHash<QString, char32_t> parseCodepoints(QByteArrayView text);

    // Installed paths (tests point them elsewhere).
    static QString fontPath();
    static QString codepointsPath();
};

namespace app_icons_detail {
// Draws an icon's character centred in `rect`, as drawText() with
// AppIcons::font() of the rect's smaller side draws it.
void paintGlyph(QPainter* p, const QRect& rect, const QString& glyph, const QColor& color);
} // namespace app_icons_detail

} // namespace qm
