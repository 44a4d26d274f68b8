/*
 * Turns the theme's colour and size constants into what Qt consumes: fonts, palettes and style
 * sheet text. At start-up the application-wide step installs the palette, then the style sheet,
 * then a font whose family list falls back to Myanmar fonts. The per-widget helpers build on that:
 * fonts are copied from the application font, so they carry the fallback only if made after that
 * step, and text colours are written into the widget's own palette. Style sheet text gets its
 * colours through one shared formatter, which keeps transparency. The contrast and screen scale
 * calculations stand apart and depend on their arguments and fixed constants alone.
 */
#include "core/desktop/theme/desktop_theme.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>

#include <cmath>

namespace qm {

QColor DesktopTheme::toneColor(Tone tone) {
    switch (tone) {
    case Tone::normal: return text;
    case Tone::muted: return secondaryText;
    case Tone::hint: return hint;
    case Tone::accent: return accent;
    case Tone::error: return error;
    case Tone::success: return success;
    case Tone::warning: return warning;
    case Tone::onAccent: return onAccent;
    }
    // Every enumerator returns inside the switch, so this is reached only by a value cast from
    // outside the enumeration. Leaving out a default case lets the compiler warn when a new tone
    // is not handled.
    return text;
}

// Starts from a copy of the application font, so the family list survives while size and weight
// are replaced. The result is a snapshot: a later change of the application font does not reach
// it.
QFont DesktopTheme::font(Type type) {
    QFont f = QApplication::font();
    auto px = [&f](int size, bool strong) {
        f.setPixelSize(size);
        f.setWeight(strong ? QFont::DemiBold : QFont::Normal);
    };
    switch (type) {
    case Type::body: px(14, false); break;
    case Type::bodySmall: px(13, false); break;
    case Type::caption: px(12, false); break;
    case Type::tiny: px(11, false); break;
    case Type::label: px(14, true); break;
    case Type::subtitle: px(16, true); break;
    case Type::dialogTitle: px(17, true); break;
    case Type::title: px(18, true); break;
    case Type::headline: px(20, true); break;
    case Type::toast:
        // The one style sized in points, so it follows the screen's DPI while the others stay at
        // fixed pixel sizes. Setting a point size discards any pixel size, as a QFont holds just
        // one of the two.
        f.setPointSize(13);
        f.setWeight(QFont::Normal);
        break;
    }
    return f;
}

// Changes the widget's own palette and leaves its other roles as they were. The Disabled group is
// not touched, so a disabled widget keeps its greyed text whatever tone it was given.
void DesktopTheme::setTone(QWidget* w, Tone tone) {
    if (!w) return;
    QPalette p = w->palette();
    const QColor c = toneColor(tone);
    // Different widgets read their text colour from different roles: labels from WindowText, input
    // fields from Text, buttons from ButtonText. Setting all three makes one call work for each
    // kind.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Active, role, c);
        p.setColor(QPalette::Inactive, role, c);
    }
    w->setPalette(p);
}

void DesktopTheme::setType(QWidget* w, Type type) {
    if (w) w->setFont(font(type));
}

// Without a group argument setColor covers Active, Inactive and Disabled alike, so the fill does
// not change when the widget is disabled.
void DesktopTheme::fill(QWidget* w, const QColor& colour) {
    if (!w) return;
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    // A child widget lets its parent's background show through by default; without this flag the
    // new Window colour would be stored but not painted.
    w->setAutoFillBackground(true);
}

// Just the thickness is fixed; the length is left to the layout. With a null parent the caller
// owns the widget until a layout or parent takes it.
QWidget* DesktopTheme::divider(bool vertical, QWidget* parent) {
    auto* d = new QWidget(parent);
    d->setObjectName(QStringLiteral("divider"));
    if (vertical)
        d->setFixedWidth(1);
    else
        d->setFixedHeight(1);
    fill(d, outline);
    return d;
}

// A normal tone leaves the palette alone, so the widget goes on inheriting its text colour. It
// therefore does not undo an earlier tone; setTone with Tone::normal does that.
void DesktopTheme::style(QWidget* w, Type type, Tone tone) {
    setType(w, type);
    if (tone != Tone::normal) setTone(w, tone);
}

// QColor::name() yields #rrggbb and drops the alpha, so it serves opaque colours only.
// toastBackground, with alpha 235, becomes rgba(33,33,33,235).
QString DesktopTheme::css(const QColor& c) {
    if (c.alpha() == 255) return c.name();
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void DesktopTheme::setSheet(QWidget* w, const QString& rules) {
    if (w) w->setStyleSheet(rules);
}

// Replaces the widget's whole sheet, so rules set on it earlier are lost. Having no selector, the
// rule also reaches the widget's children.
void DesktopTheme::setTextColour(QWidget* w, const QColor& c) { setSheet(w, QStringLiteral("color: %1;").arg(css(c))); }

// With selector QFrame, a white background, the outline colour and the default radius and width,
// this gives "QFrame { background: #ffffff; border: 1px solid #e0e0e0; border-radius: 8px; }".
// Without a border colour, borderWidth is ignored. The extra text lands inside the braces, so it
// must be declarations, not further rules.
QString DesktopTheme::boxSheet(const QString& selector, const QColor& background, const std::optional<QColor>& border,
                               int radius, int borderWidth, const QString& extra) {
    QString rule = selector + QStringLiteral(" { background: ") + css(background) + QStringLiteral(";");
    if (border)
        rule += QStringLiteral(" border: %1px solid %2;").arg(borderWidth).arg(css(*border));
    else
        rule += QStringLiteral(" border: none;");
    rule += QStringLiteral(" border-radius: %1px;").arg(radius);
    if (!extra.isEmpty()) rule += QLatin1Char(' ') + extra;
    rule += QStringLiteral(" }");
    return rule;
}

QPalette DesktopTheme::palette() {
    QPalette p;
    // Active and Inactive get identical colours, so nothing, selected text included, changes shade
    // when a window loses focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, windowBackground);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, alternateBackground);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, accent);
        p.setColor(group, QPalette::Highlight, selection);
        p.setColor(group, QPalette::HighlightedText, text);
        p.setColor(group, QPalette::PlaceholderText, hint);
        p.setColor(group, QPalette::ToolTipBase, surface);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Link, accent);
    }
    // Disabled text uses the hint colour in the same three roles setTone writes for the other
    // groups.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, hint);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, windowBackground);
    p.setColor(QPalette::Disabled, QPalette::Base, surface);
    p.setColor(QPalette::Disabled, QPalette::Button, surface);
    return p;
}

QString DesktopTheme::styleSheet() {
    // The @names are placeholders, replaced below before Qt sees the text. Rules with
    // [property="value"] match dynamic properties; Qt does not re-evaluate them when a property
    // changes on an already styled widget, which then has to be repolished.
    QString s = QStringLiteral(R"(
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
  background: @surface; border: 1px solid @outline; border-radius: 4px; padding: 6px 8px; color: @text;
  selection-background-color: @selection; selection-color: @text;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus { border: 2px solid @accent; }
QLineEdit[error="true"] { border: 1px solid @error; }
QLineEdit[error="true"]:focus { border: 2px solid @error; }
QLineEdit:disabled { color: @hint; }
QPushButton { background: @accent; color: @onAccent; border: none; border-radius: 4px; padding: 8px 16px; }
QPushButton:disabled { background: @hint; color: @onAccent; }
QPushButton[flat="true"] { background: transparent; color: @accent; }
QPushButton[outlined="true"] { background: transparent; color: @accent; border: 1px solid @outline; }
QPushButton[kind="secondary"] { background: @surface; color: @accent; border: 1px solid @strongOutline; }
QPushButton[kind="secondary"]:hover { background: @accentContainer; }
QPushButton[kind="secondary"]:disabled { background: @surface; color: @hint; border: 1px solid @outline; }
QPushButton[kind="danger"] { background: @error; color: @onAccent; }
QPushButton[kind="success"] { background: @success; color: @onAccent; }
QPushButton[kind="link"] { background: transparent; color: @accent; border: none; padding: 2px 0px;
  text-decoration: underline; font-size: 12px; }
QPushButton[kind="text"] { background: transparent; color: @accent; border: none; padding: 6px 8px; }
QPushButton[kind="text"]:hover { background: @accentContainer; }
QPushButton[kind="text"]:disabled { color: @hint; }
QPushButton[kind="dangerText"] { background: transparent; color: @error; border: none; padding: 6px 8px; }
QPushButton[kind="dangerText"]:hover { background: @errorContainer; }
QPushButton[kind="dangerText"]:disabled { color: @hint; }
QPushButton[kind="greyText"] { background: transparent; color: @secondaryText; border: none; padding: 6px 8px; }
QPushButton[kind="greyText"]:disabled { color: @hint; }
QPushButton[kind="swatch"] { background: @surface; color: @text; border: 1px solid @outline; border-radius: 8px;
  padding: 6px 10px; text-align: left; }
QPushButton[kind="swatch"]:hover { background: @accentContainer; }
QPushButton[kind="swatch"][current="true"] { border: 2px solid @accentDark; color: @accentDark; }
QPushButton[kind="toggle"] { background: @surface; color: @text; border: 2px solid @outline; }
QPushButton[kind="toggle"]:checked { background: @accentContainer; color: @accentDark; border: 2px solid @accent;
  font-weight: 600; }
QPushButton[kind="toggle"]:disabled { background: @surface; color: @hint; border: 2px solid @outline; }
QPushButton[kind="toggle"]:checked:disabled { background: @faintOutline; color: @hint; border: 2px solid @hint; }
QCheckBox::indicator:checked { background: @accent; border: 1.5px solid @accent; }
QCheckBox::indicator:unchecked { background: transparent; border: 1.5px solid @secondaryText; }
QCheckBox::indicator:disabled { background: @hint; border-color: @hint; }
QProgressBar { background: @faintOutline; border: none; }
QProgressBar::chunk { background: @accent; }
QMenu { background: @surface; border: 1px solid @strongOutline; border-radius: 6px; padding: 4px 0px; }
QMenu::item { padding: 6px 24px 6px 12px; color: @text; }
QMenu::item:selected { background: @accentContainer; }
QMenu::item:disabled { color: @hint; }
QDialog { background: @surface; }
QDialog[framed="true"] { background: transparent; }
QToolTip { background: @surface; color: @text; border: 1px solid @strongOutline; padding: 4px 6px; }
QFrame[divider="true"] { color: @outline; }
QTabBar::tab:selected { color: @accent; border-bottom: 2px solid @accent; }
)");
    // Order matters, because replacement is plain text: a name that begins with another must come
    // before it. Were "@accent" replaced first, "@accentDark" would turn into "#0d47a1Dark" and
    // its declaration would be invalid. The same holds for "@textDim" before "@text" and
    // "@errorContainer" before "@error".
    const std::pair<const char*, QColor> tokens[] = {
        {"@surface", surface},
        {"@outline", outline},
        {"@strongOutline", strongOutline},
        {"@faintOutline", faintOutline},
        {"@textDim", secondaryText},
        {"@text", text},
        {"@selection", selection},
        {"@accentContainer", accentContainer},
        {"@accentDark", accentDark},
        {"@accent", accent},
        {"@onAccent", onAccent},
        {"@errorContainer", errorContainer},
        {"@error", error},
        {"@success", success},
        {"@hint", hint},
        {"@secondaryText", secondaryText},
    };
    for (const auto& [name, colour] : tokens) s.replace(QLatin1String(name), css(colour));
    return s;
}

QStringList DesktopTheme::fontFamilies(const QString& base) { return fontFamilies(base, QFontDatabase::families()); }

// The base family stays first and is not checked against the installed list. With base "Sans" and
// "Padauk" and "Myanmar Text" installed, the result is Sans, Padauk, Myanmar Text; with neither
// installed, it is Sans, Noto Sans Myanmar.
QStringList DesktopTheme::fontFamilies(const QString& base, const QStringList& installed) {
    // A family that is not installed costs a font look-up for every font made
    // and draws nothing: only installed ones are named.
    QStringList families{base};
    // Records that an installed Myanmar family was found, even when it is the base itself and so
    // is not appended again. Comparing list lengths would miss that case.
    bool any = false;
    for (const char* f : kMyanmarFamilies) {
        const QString family = QString::fromLatin1(f);
        if (!installed.contains(family, Qt::CaseInsensitive)) continue;
        any = true;
        if (!families.contains(family, Qt::CaseInsensitive)) families << family;
    }
    // None installed: the one the program bundles, which it may load later.
    if (!any && !families.contains(QLatin1String("Noto Sans Myanmar"), Qt::CaseInsensitive))
        families << QStringLiteral("Noto Sans Myanmar");
    return families;
}

void DesktopTheme::apply(QApplication& app) {
    app.setPalette(palette());
    app.setStyleSheet(styleSheet());
    // The platform's default font first; Myanmar glyphs fall back to a Myanmar font.
    QFont font = app.font();
    // family() gives the first name only, so applying the theme again rebuilds the list from the
    // same base instead of growing it.
    font.setFamilies(fontFamilies(font.family()));
    app.setFont(font);
}

// The order of the two colours does not matter, and alpha is ignored, so a translucent colour must
// be blended with its background first. Black against white gives (1 + 0.05) / (0 + 0.05) = 21;
// equal colours give 1.
double DesktopTheme::contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        // Undoes the sRGB gamma curve, which is linear near black and a power curve above; the
        // weights below apply to linear light, not to stored channel values.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The factors are independent and not clamped: 720 x 690 gives 2.0 and 1.0, so widths double while
// textFactor() stays at 1.0. A zero size gives zero factors.
ScreenScale ScreenScale::forSize(double width, double height) {
    ScreenScale s;
    s.widthFactor = width / kDesignWidth;
    s.heightFactor = height / kDesignHeight;
    return s;
}

} // namespace qm
