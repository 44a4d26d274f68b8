#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;

namespace qm {

// The app's one light theme with its deep blue accent.
struct DesktopTheme {
    static inline const QColor accent{0x0D, 0x47, 0xA1};
    static inline const QColor onAccent{Qt::white};
    static inline const QColor accentContainer{0xE3, 0xF2, 0xFD};
    static inline const QColor secondary{0x15, 0x65, 0xC0};
    static inline const QColor surface{Qt::white};
    static inline const QColor windowBackground{0xFA, 0xFA, 0xFA};
    static inline const QColor text{0x1F, 0x29, 0x37};
    static inline const QColor secondaryText{0x75, 0x75, 0x75};
    static inline const QColor error{0xD3, 0x2F, 0x2F};
    static inline const QColor success{0x2E, 0x7D, 0x32};
    static inline const QColor outline{0xE0, 0xE0, 0xE0};
    static inline const QColor faintOutline{0xEE, 0xEE, 0xEE};
    static inline const QColor hint{0xBD, 0xBD, 0xBD};
    static inline const QColor selection{0xBB, 0xDE, 0xFB};

    static QPalette palette();
    static QString styleSheet();
    // The font families: the given one, then the Myanmar fonts the installer provides.
    static QStringList fontFamilies(const QString& base);
    // Applies palette, style sheet and font fallback to the whole application.
    static void apply(QApplication& app);
};

// Screen scaling against the 360 x 690 design size: widths scale by the width
// factor, texts by the smaller of the two factors.
struct ScreenScale {
    static constexpr double kDesignWidth = 360.0;
    static constexpr double kDesignHeight = 690.0;
    double widthFactor = 1.0;
    double heightFactor = 1.0;
    static ScreenScale forSize(double width, double height);
    double textFactor() const { return widthFactor < heightFactor ? widthFactor : heightFactor; }
};

} // namespace qm
