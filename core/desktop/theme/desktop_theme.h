#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPalette>
#include <QString>
#include <QStringList>

#include "core/desktop/theme/style_roles.h"

#include <optional>

class QApplication;
class QWidget;

namespace qm {

// The app's one light theme with its deep blue accent: every colour, spacing
// step, corner radius and text size of the screens comes from here.
struct DesktopTheme {
    // Colours.
    static inline const QColor accent{0x0D, 0x47, 0xA1};
    static inline const QColor onAccent{Qt::white};
    static inline const QColor accentContainer{0xE3, 0xF2, 0xFD};
    static inline const QColor accentDark{0x0D, 0x2B, 0x5E};
    static inline const QColor secondary{0x15, 0x65, 0xC0};
    static inline const QColor surface{Qt::white};
    static inline const QColor windowBackground{0xFA, 0xFA, 0xFA};
    static inline const QColor alternateBackground{0xF5, 0xF5, 0xF5};
    static inline const QColor text{0x1F, 0x29, 0x37};
    static inline const QColor secondaryText{0x75, 0x75, 0x75};
    static inline const QColor error{0xD3, 0x2F, 0x2F};
    static inline const QColor success{0x2E, 0x7D, 0x32};
    static inline const QColor errorContainer{0xFD, 0xEC, 0xEA};
    static inline const QColor warning{0xF5, 0x7C, 0x00};
    static inline const QColor warningContainer{0xFF, 0xF3, 0xE0};
    // The unfilled part of a thin usage bar filled in warning or error.
    static inline const QColor warningTrack{0xFF, 0xE0, 0xB2};
    static inline const QColor errorTrack{0xFF, 0xCD, 0xD2};
    static inline const QColor neutral{0x9E, 0x9E, 0x9E};
    static inline const QColor outline{0xE0, 0xE0, 0xE0};
    static inline const QColor strongOutline{0xB0, 0xBE, 0xC5};
    static inline const QColor faintOutline{0xEE, 0xEE, 0xEE};
    static inline const QColor hint{0xBD, 0xBD, 0xBD};
    static inline const QColor selection{0xBB, 0xDE, 0xFB};
    static inline const QColor hover{0xF5, 0xF5, 0xF5};
    static inline const QColor rowHover{0xF5, 0xF9, 0xFF};
    static inline const QColor tableHeader{0xFA, 0xFA, 0xFA};
    static inline const QColor taskbar{0xEC, 0xEF, 0xF1};
    static inline const QColor taskButtonOutline{0xCF, 0xD8, 0xDC};
    static inline const QColor titleBarInactive{0x9E, 0xB5, 0xD9};
    static inline const QColor toastBackground{0x21, 0x21, 0x21, 235};
    static inline const QColor snackBackground{0, 0, 0, 222}; // black at 87 %
    static inline const QColor onDarkAction{0xBB, 0xDE, 0xFB};
    static inline const QColor translucentSurface{0xFF, 0xFF, 0xFF, 200};
    static inline const QColor onAccentDivider{0xFF, 0xFF, 0xFF, 120};
    static inline const QColor shadow{0, 0, 0, 70};
    static inline const QColor scrim{0, 0, 0, 90};
    static inline const QColor lightScrim{0, 0, 0, 26}; // black at 10 %
    // A slip's paper and ink, as the printer prints them.
    static inline const QColor paper{Qt::white};
    static inline const QColor ink{Qt::black};
    // The network map.
    static inline const QColor mapOnline{0x1E, 0x88, 0xE5};
    static inline const QColor mapLine{0x81, 0xC7, 0x84};
    static inline const QColor mapPortName{0x00, 0x89, 0x7B};
    static inline const QColor mapSwitch{0x39, 0x49, 0xAB};
    static inline const QColor mapPort{0x54, 0x6E, 0x7A};
    static inline const QColor mapGateway{0x42, 0x42, 0x42};
    static inline const QColor mapShadow{0, 0, 0, 15};

    // Spacing steps and corner radii, in logical pixels. Margins and spacings
    // of layouts take these, never numbers.
    static constexpr int spaceNone = 0;
    static constexpr int spaceHair = 1;
    static constexpr int spaceXxs = 2;
    static constexpr int spaceXs = 4;
    static constexpr int spaceXsPlus = 6;
    static constexpr int spaceS = 8;
    static constexpr int spaceSPlus = 10;
    static constexpr int spaceM = 12;
    static constexpr int spaceMPlus = 14;
    static constexpr int spaceL = 16;
    static constexpr int spaceLPlus = 20;
    static constexpr int spaceXl = 24;
    static constexpr int spaceXlPlus = 28;
    static constexpr int spaceXxl = 32;
    static constexpr QMargins noMargins{};
    static constexpr int radiusS = 4;
    static constexpr int radiusM = 8;
    static constexpr int radiusL = 12;

    // Text styles.
    enum class Type {
        body,        // 14 px
        bodySmall,   // 13 px
        caption,     // 12 px
        tiny,        // 11 px
        label,       // 14 px semibold
        subtitle,    // 16 px semibold
        dialogTitle, // 17 px semibold
        title,       // 18 px semibold
        headline,    // 20 px semibold
        toast,       // 13 pt
    };
    // Text colours.
    enum class Tone { normal, muted, hint, accent, error, success, warning, onAccent };

    static QColor toneColor(Tone tone);
    // The font of a text style over the application's font (Myanmar fallback kept).
    static QFont font(Type type);
    // Gives a widget a text style and colour (font and palette; no style sheet).
    static void style(QWidget* w, Type type, Tone tone = Tone::normal);
    static void setTone(QWidget* w, Tone tone);
    static void setType(QWidget* w, Type type);
    // Fills a plain widget (a divider, a strip) with a colour.
    static void fill(QWidget* w, const QColor& colour);
    // A one-pixel divider line in the outline colour.
    static QWidget* divider(bool vertical = false, QWidget* parent = nullptr);

    // Style sheet rules made of the tokens, for the frames that need rounded
    // corners: "<selector> { background; border; border-radius }".
    static QString boxSheet(const QString& selector, const QColor& background,
                            const std::optional<QColor>& border = std::nullopt, int radius = radiusM,
                            int borderWidth = 1, const QString& extra = QString());
    // A colour as a style sheet value (keeps its alpha).
    static QString css(const QColor& c);
    // Sets a widget's style sheet (an empty text takes the sheet away); views
    // name a style role instead (apply below).
    static void setSheet(QWidget* w, const QString& rules);
    // Text drawn in a colour through a style sheet ("color: ...;").
    static void setTextColour(QWidget* w, const QColor& c);
    // Style roles: the sheet a role makes of the tokens, and a widget given it.
    using Role = StyleRole;
    using Scope = StyleScope;
    static QString sheet(Role role, const RoleArgs& args = {});
    static void apply(QWidget* w, Role role, const RoleArgs& args = {});
    // Masks a field's text with "•", keeping the rules it has.
    static void addPasswordMask(QWidget* edit);

    static QPalette palette();
    static QString styleSheet();
    // The Myanmar families the program names after the platform's font, in order.
    static constexpr const char* kMyanmarFamilies[] = {"Noto Sans Myanmar", "Noto Sans Myanmar UI", "Padauk",
                                                       "Myanmar Text"};
    // The font families: the given one, then the Myanmar fonts the installer provides.
    static QStringList fontFamilies(const QString& base);
    // The same among the `installed` families (a Myanmar one is always named).
    static QStringList fontFamilies(const QString& base, const QStringList& installed);
    // Applies palette, style sheet and font fallback to the whole application.
    static void apply(QApplication& app);
    // WCAG contrast ratio of two colours (1 to 21).
    static double contrast(const QColor& a, const QColor& b);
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
