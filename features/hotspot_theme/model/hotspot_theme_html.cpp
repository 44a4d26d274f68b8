/*
 * Turns one theme configuration into the HTML text of the hotspot's login, status, connected,
 * logged-out and error pages, either for upload or for a local preview. Login edits a supplied
 * template and fills its {{...}} placeholders; the other four describe what they differ in with a
 * FrameSpec and let framePage assemble them. Both routes take their colours from Pieces and their
 * background from backgroundRule. With forUpload set, pictures are referenced as files under img/;
 * otherwise marks hold their places and withPreviewPictures swaps in data URLs as the very last
 * step. Nothing is remembered between calls except constant regular expressions, but the order of
 * edits inside login matters.
 */
#include "features/hotspot_theme/model/hotspot_theme_html.h"

#include "features/hotspot_theme/model/portal_login_script.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace qm::hotspot_theme_html_detail {
namespace {

using H = HotspotThemeConfig;

// Gives the bare channel list without "rgba(", so that each caller can add its own alpha: #007BFF
// becomes "0, 123, 255". The colour's own alpha is dropped.
QString rgbOf(const QColor& c) { return QStringLiteral("%1, %2, %3").arg(c.red()).arg(c.green()).arg(c.blue()); }

// The pieces every page computes from the theme.
struct Pieces {
    QString text;   // text colour
    QString button; // button colour
    QString darker; // its darker shade
    QString shadow; // the button's shadow colour
    QString italic; // "italic" or "normal"
    // With the card shown and an opacity of 0.95 this is "rgba(255, 255, 255, 0.95)"; with it
    // hidden it is "transparent", so the rules that use it stay valid either way.
    QString card;   // card background
    QString cardShadow;
    // A dark shadow for light text only. Text of #343A40 has a luminance of about 0.04 and gets
    // "none", while white text has 1 and gets the shadow.
    QString textShadow;

    // Members are initialised in the order they are declared, and each one depends on the theme
    // alone, not on another member. A new member that reads an earlier one must also be declared
    // after it.
    explicit Pieces(const HotspotThemeConfig& t)
        : text(H::hex(t.textColor)), button(H::hex(t.buttonColor)),
          darker(H::hex(HotspotThemeHtml::darker(t.buttonColor))),
          shadow(QStringLiteral("rgba(") + rgbOf(t.buttonColor) + QStringLiteral(", 0.4)")),
          italic(t.isItalic ? QStringLiteral("italic") : QStringLiteral("normal")),
          card(t.showCard ? QStringLiteral("rgba(255, 255, 255, ") + HotspotThemeHtml::decimalText(t.cardOpacity) +
                                QLatin1Char(')')
                          : QStringLiteral("transparent")),
          cardShadow(t.showCard ? QStringLiteral("0 10px 30px rgba(0,0,0,0.3)") : QStringLiteral("none")),
          textShadow(HotspotThemeHtml::luminance(t.textColor) > 0.5 ? QStringLiteral("0 2px 4px rgba(0,0,0,0.8)")
                                                                    : QStringLiteral("none")) {}
};

// A gradient counts only from two colours up; with fewer the callers fall back to the plain
// colour. Callers read at(0) and at(1) only after this test, and further colours are ignored.
bool hasGradient(const std::optional<ThemeGradient>& g) { return g && g->size() >= 2; }

// Builds a CSS font list such as "Garamond", "Baskerville", serif. The generic family must stay
// without quotes, because CSS would read a quoted one as the name of a font. The result contains
// double quotes, so it belongs in a style element and not in a double-quoted style attribute.
QString quoted(std::initializer_list<const char*> families, const char* generic) {
    QStringList parts;
    for (const char* f : families) parts << QLatin1Char('"') + QString::fromLatin1(f) + QLatin1Char('"');
    parts << QString::fromLatin1(generic);
    return parts.join(QStringLiteral(", "));
}

// The font list of the login page. The comparison is exact, so "Modern" and any unknown name end
// at the Poppins list.
QString longStack(const QString& family) {
    if (family == QLatin1String("Elegant")) return quoted({"Garamond", "Baskerville"}, "serif");
    if (family == QLatin1String("Script")) return quoted({"Brush Script MT", "Cursive"}, "cursive");
    if (family == QLatin1String("Tech")) return quoted({"Verdana", "Geneva"}, "sans-serif");
    if (family == QLatin1String("Round")) return quoted({"Arial Rounded MT Bold"}, "sans-serif");
    if (family == QLatin1String("Mono")) return quoted({"Courier New"}, "monospace");
    return quoted({"Poppins"}, "sans-serif");
}

// The font list of the pages built by framePage. It drops the second named font of Elegant, Script
// and Tech and leaves the other names to longStack, so a new family added there reaches both kinds
// of page.
QString shortStack(const QString& family) {
    if (family == QLatin1String("Elegant")) return quoted({"Garamond"}, "serif");
    if (family == QLatin1String("Script")) return quoted({"Brush Script MT"}, "cursive");
    if (family == QLatin1String("Tech")) return quoted({"Verdana"}, "sans-serif");
    return longStack(family);
}

// Where a preview's pictures go while its page is put together; they are put
// in last, so no edit of the page copies or scans them.
QString backgroundMark() { return QStringLiteral("\u0001qm-preview-background\u0001"); }
// The control character at both ends keeps the mark from matching ordinary page text. The two
// marks have to differ, since withPreviewPictures looks each one up separately.
QString logoMark() { return QStringLiteral("\u0001qm-preview-logo\u0001"); }

// The body's background declarations.
QString backgroundRule(const HotspotThemeConfig& t, const QString& version, bool forUpload, bool fixed,
                       bool versionQuery) {
    // The photo wins over a gradient, and a gradient over the plain colour. Both the switch and
    // the picture bytes are needed; with the switch on but no bytes the next choice applies.
    if (t.useBackgroundPhoto && t.backgroundBytes) {
        QString picture;
        // A preview gets the mark instead of a file name. For upload the version in the query
        // changes the picture's address, so a browser does not reuse a cached picture from an
        // earlier version; pages with versionQuery off ask for the bare file name.
        if (!forUpload)
            picture = QStringLiteral("background-image: url('") + backgroundMark() + QStringLiteral("');");
        else if (versionQuery)
            picture = QStringLiteral("background-image: url('img/bg.jpg?v=") + version + QStringLiteral("');");
        else
            picture = QStringLiteral("background-image: url('img/bg.jpg');");
        // The fit mode passes through fitModeOf, so only "cover" or "contain" can end up in the
        // rule. The background colour shows wherever the picture leaves room, as "contain" may do,
        // and until the picture has loaded.
        return picture +
               QStringLiteral(" background-repeat: no-repeat; background-position: center center; "
                              "background-attachment: fixed; background-size: ") +
               HotspotThemeHtml::fitModeOf(t.backgroundFitMode) + QStringLiteral("; background-color: ") +
               H::hex(t.backgroundColor) + QLatin1Char(';');
    }
    if (hasGradient(t.backgroundGradient))
        return QStringLiteral("background: linear-gradient(135deg, ") + H::hex(t.backgroundGradient->at(0)) +
               QStringLiteral(", ") + H::hex(t.backgroundGradient->at(1)) +
               QStringLiteral("); background-attachment: fixed;");
    // The plain colour is drawn as a gradient towards itself at 0.8 alpha. Only this branch obeys
    // `fixed`; the photo and the two-colour gradient are fixed on each page.
    return QStringLiteral("background: linear-gradient(135deg, ") + H::hex(t.backgroundColor) +
           QStringLiteral(", rgba(") + rgbOf(t.backgroundColor) + QStringLiteral(", 0.8));") +
           (fixed ? QStringLiteral(" background-attachment: fixed;") : QString());
}

// Returns nothing when the logo is switched off or has no bytes. The preview's src holds just the
// mark, which withPreviewPictures later replaces with a data URL. Unlike the background, an
// uploaded logo always carries the version query.
QString businessLogoTag(const HotspotThemeConfig& t, const QString& version, bool forUpload) {
    if (!t.showBusinessLogo || !t.businessLogoBytes) return {};
    const QString src = forUpload ? QStringLiteral("img/business_logo.png?v=") + version : logoMark();
    return QStringLiteral("<img class=\"business-logo\" src=\"") + src + QStringLiteral("\" alt=\"Logo\">");
}

// What a button style writes into the rules.
struct ButtonLook {
    // buttonLook fills these by position, so a field added or moved here shifts the values in each
    // of its return lists. Width, height, border, background, transform and inputMargin hold whole
    // declarations with their semicolon; the others are bare values, and loginStyle writes the
    // property name in front of them.
    QString width, height, border, radius, padding, background, shadow, transform, inputMargin, inputBackground,
        inputBorder, inputShadow;
};

// Picks the look by the exact style name. "Round" has no branch of its own: it gets the last
// return, as does any unknown name.
ButtonLook buttonLook(const HotspotThemeConfig& t, const Pieces& p) {
    QString first = p.button;
    QString second = p.darker;
    // A button gradient replaces both shades, yet the shadow in Pieces is still derived from the
    // plain button colour. Glass and Transparent do not use the gradient text at all, so a button
    // gradient has no effect on them.
    if (hasGradient(t.buttonGradient)) {
        first = H::hex(t.buttonGradient->at(0));
        second = H::hex(t.buttonGradient->at(1));
    }
    const QString gradient = QStringLiteral("background: linear-gradient(135deg, ") + first + QStringLiteral(", ") +
                             second + QStringLiteral(");");
    const QString full = QStringLiteral("width: 100%;");
    const QString tall = QStringLiteral("height: 50px;");
    const QString noBorder = QStringLiteral("border: none;");
    const QString margin = QStringLiteral("margin-bottom: 15px;");
    const QString field = QStringLiteral("rgba(255,255,255,0.9)");
    const QString fieldBorder = QStringLiteral("1px solid #ddd");
    const QString style = t.buttonStyle;
    if (style == QLatin1String("Block"))
        return {full,
                tall,
                noBorder,
                QStringLiteral("4px"),
                QStringLiteral("14px 0"),
                gradient,
                QStringLiteral("0 2px 8px ") + p.shadow,
                {},
                margin,
                field,
                fieldBorder,
                QStringLiteral("none")};
    // The button colour at half opacity with a blur of what lies behind it, written with and
    // without the -webkit- prefix. The fields are translucent too, which is why loginStyle gives
    // them the theme's text colour in this style.
    if (style == QLatin1String("Glass"))
        return {full,
                tall,
                QStringLiteral("border: 1px solid rgba(255, 255, 255, 0.3);"),
                QStringLiteral("15px"),
                QStringLiteral("14px 0"),
                QStringLiteral("background: rgba(") + rgbOf(t.buttonColor) +
                    QStringLiteral(", 0.5); backdrop-filter: blur(8px); -webkit-backdrop-filter: blur(8px);"),
                QStringLiteral("0 8px 32px 0 rgba(31, 38, 135, 0.37)"),
                {},
                margin,
                QStringLiteral("rgba(255, 255, 255, 0.15)"),
                QStringLiteral("1px solid rgba(255, 255, 255, 0.3)"),
                QStringLiteral("none")};
    // Breaks out of the centred box to the full width of the window. In a 1000px window with 340px
    // of room inside the box, each side margin is -500 + 170 = -330px, and 340 + 2 * 330 gives
    // 1000. The input fields take the same width text and stretch along.
    if (style == QLatin1String("Full Strip"))
        return {QStringLiteral("width: 100vw; margin-left: calc(-50vw + 50%); margin-right: calc(-50vw + 50%);"),
                tall,
                noBorder,
                QStringLiteral("0px"),
                QStringLiteral("16px 0"),
                gradient,
                QStringLiteral("none"),
                {},
                margin,
                field,
                fieldBorder,
                QStringLiteral("none")};
    // The border text also carries a colour declaration. Its !important makes it win over the
    // plain colour that loginStyle writes later in the same rule.
    if (style == QLatin1String("Transparent"))
        return {full,
                tall,
                QStringLiteral("border: 2px solid ") + p.button + QStringLiteral("; color: ") + p.button +
                    QStringLiteral(" !important;"),
                QStringLiteral("50px"),
                QStringLiteral("14px 0"),
                QStringLiteral("background: transparent;"),
                QStringLiteral("none"),
                {},
                margin,
                QStringLiteral("transparent"),
                QStringLiteral("2px solid ") + p.button,
                QStringLiteral("none")};
    // The 200px button is drawn 200 * 1.3 = 260px wide, but the layout still counts it as 200px,
    // and the height is not scaled. With a fixed width the button no longer fills its row, so the
    // fields centre themselves with auto margins and loginStyle centres the button column.
    if (style == QLatin1String("Tapered"))
        return {QStringLiteral("width: 200px;"),
                QStringLiteral("height: 40px;"),
                noBorder,
                QStringLiteral("30%"),
                QStringLiteral("0"),
                gradient,
                QStringLiteral("0 4px 15px ") + p.shadow,
                QStringLiteral("transform: scale(1.3, 1);"),
                QStringLiteral("margin: 0 auto 15px auto;"),
                field,
                fieldBorder,
                QStringLiteral("0 4px 10px rgba(0,0,0,0.05)")};
    // The look of "Round" and of unknown names. A 50px radius is more than half of the 50px
    // height, so the ends become full half circles.
    return {full,
            tall,
            noBorder,
            QStringLiteral("50px"),
            QStringLiteral("14px 0"),
            gradient,
            QStringLiteral("0 4px 15px ") + p.shadow,
            {},
            margin,
            field,
            fieldBorder,
            QStringLiteral("inset 0 2px 4px rgba(0,0,0,0.05)")};
}

// "Medium" and unknown sizes give 24px. descSize knows the same names, so a new size has to be
// added to both functions to change heading and description together.
QString headingSize(const QString& size) {
    if (size == QLatin1String("Small")) return QStringLiteral("20px");
    if (size == QLatin1String("Large")) return QStringLiteral("28px");
    if (size == QLatin1String("Extra")) return QStringLiteral("34px");
    return QStringLiteral("24px");
}

QString descSize(const QString& size) {
    if (size == QLatin1String("Small")) return QStringLiteral("12px");
    if (size == QLatin1String("Large")) return QStringLiteral("16px");
    if (size == QLatin1String("Extra")) return QStringLiteral("18px");
    return QStringLiteral("14px");
}

// The name fadeIn must match the animation set on .login-box in loginStyle and framePage, which
// both append this block.
const char* const kFadeIn =
    "@keyframes fadeIn { from { opacity: 0; transform: translateY(15px); } to { opacity: 1; transform: "
    "translateY(0); } }\n";

// Returns a complete style element for the login page. The heading and description sizes are left
// as {{HEADER_SIZE}} and {{DESC_SIZE}}, so login must insert this text before it replaces those
// placeholders.
QString loginStyle(const HotspotThemeConfig& t, const QString& version, bool forUpload, bool withPrices) {
    const Pieces p(t);
    const ButtonLook b = buttonLook(t, p);
    const bool textGradient = hasGradient(t.textGradient);
    // Small parts such as the footer, the price labels and the back button are not painted with a
    // gradient; the gradient's first colour stands in for it there.
    const QString textColour = textGradient ? H::hex(t.textGradient->at(0)) : p.text;
    // These declarations only work as a set: the gradient is the element's background, the clip
    // cuts it to the letters, and the transparent fill lets it show through. Without the clip the
    // gradient would fill the whole box behind the text.
    const QString paint = textGradient
                              ? QStringLiteral("background: linear-gradient(135deg, ") + H::hex(t.textGradient->at(0)) +
                                    QStringLiteral(", ") + H::hex(t.textGradient->at(1)) +
                                    QStringLiteral("); -webkit-background-clip: text; "
                                                   "-webkit-text-fill-color: transparent; "
                                                   "background-clip: text; color: transparent;")
                              : QStringLiteral("color: ") + p.text + QLatin1Char(';');
    const QString stack = longStack(t.fontFamily);
    const bool glass = t.buttonStyle == QLatin1String("Glass");
    const bool tapered = t.buttonStyle == QLatin1String("Tapered");
    // With border-box, padding and border count towards the width, so fields at 100% with 20px of
    // side padding do not stick out of the box.
    QString s = QStringLiteral("<style>\n* { box-sizing: border-box; }\n");
    s += QStringLiteral("body { font-family: ") + stack + QStringLiteral("; font-style: ") + p.italic +
         QStringLiteral("; min-height: 100vh; margin: 0; display: flex; flex-direction: column; align-items: center; "
                        "justify-content: center; overflow-y: auto; ") +
         backgroundRule(t, version, forUpload, true, true) + QStringLiteral(" }\n");
    // The lowest card on the page carries the 15vh bottom margin. With a price list the login box
    // keeps only an 18px gap, and .qm-prices takes over the large margin.
    s += QStringLiteral(".login-box { margin-bottom: ") +
         (withPrices ? QStringLiteral("18px") : QStringLiteral("15vh")) + QStringLiteral("; background: ") + p.card +
         QStringLiteral("; box-shadow: ") + p.cardShadow +
         QStringLiteral("; padding: 40px 30px; border-radius: 25px; width: 90%; max-width: 400px; "
                        "text-align: center; animation: fadeIn 0.5s; }\n");
    // The price rules are written even when there is no list; they simply match nothing then. Card
    // background, shadow and width follow .login-box so that the two cards look alike.
    s += QStringLiteral(".qm-prices { background: ") + p.card + QStringLiteral("; box-shadow: ") + p.cardShadow +
         QStringLiteral("; border-radius: 20px; width: 90%; max-width: 400px; margin-bottom: 15vh; "
                        "text-align: left; overflow: hidden; }\n");
    s += QStringLiteral(".qm-prices-head { display: flex; justify-content: space-between; align-items: center; "
                        "padding: 14px 18px; cursor: pointer; user-select: none; -webkit-user-select: none; }\n");
    s += QStringLiteral(".qm-prices-title { font-weight: 600; font-size: 15px; ") + paint +
         QStringLiteral(" text-shadow: ") + p.textShadow + QStringLiteral("; }\n");
    s += QStringLiteral(".qm-prices-caret { font-size: 12px; color: ") + textColour +
         QStringLiteral("; opacity: 0.7; }\n");
    // Caps the list at 210px and lets it scroll inside, so a long price list does not push the
    // page ever further down.
    s += QStringLiteral(".qm-prices-body { max-height: 210px; overflow-y: auto; padding: 0 18px 14px 18px; }\n");
    s += QStringLiteral(".qm-price-row { display: flex; justify-content: space-between; gap: 12px; padding: 9px 0; "
                        "border-top: 1px solid rgba(128,128,128,0.18); }\n");
    s += QStringLiteral(".qm-price-label { font-size: 14px; color: ") + textColour + QStringLiteral("; text-shadow: ") +
         p.textShadow + QStringLiteral("; }\n");
    s += QStringLiteral(".qm-price-value { font-size: 14px; font-weight: 700; color: ") + p.button +
         QStringLiteral("; white-space: nowrap; }\n");
    s += QLatin1String(kFadeIn);
    s += QStringLiteral("h3 { margin: 0 0 10px 0; font-weight: 700; font-size: {{HEADER_SIZE}}; ") + paint +
         QStringLiteral(" text-shadow: ") + p.textShadow + QStringLiteral("; font-style: ") + p.italic +
         QStringLiteral("; }\n");
    s += QStringLiteral(".login-desc { margin-bottom: 25px; font-size: {{DESC_SIZE}}; ") + paint +
         QStringLiteral(" text-shadow: ") + p.textShadow + QStringLiteral("; opacity: 0.9; font-style: ") + p.italic +
         QStringLiteral("; }\n");
    // Browsers do not let buttons and inputs inherit the page's font by default, so the font list
    // and the slant are repeated for them.
    s += QStringLiteral("button, input, .option-btn, .btn-login, .form-control { font-family: ") + stack +
         QStringLiteral("; font-style: ") + p.italic + QStringLiteral("; }\n");
    s += QStringLiteral(".business-logo { width: 80px; height: 80px; border-radius: 50%; object-fit: cover; "
                        "margin-bottom: 15px; border: 2px solid rgba(255,255,255,0.2); }\n");
    s += QStringLiteral(".option-buttons { display: flex; flex-direction: column; gap: 12px;") +
         (tapered ? QStringLiteral(" align-items: center;") : QString()) + QStringLiteral(" }\n");
    // Pieces that are whole declarations are joined with a space, bare values get their property
    // name here. An empty transform is left out entirely. The text is white except in the
    // Transparent style, which uses the button colour because nothing is painted behind it.
    s += QStringLiteral(".option-btn, .btn-login { ") + b.width + QLatin1Char(' ') + b.height + QLatin1Char(' ') +
         b.border + QStringLiteral(" border-radius: ") + b.radius + QStringLiteral("; padding: ") + b.padding +
         QStringLiteral("; font-size: 16px; font-weight: 600; cursor: pointer; ") + b.background +
         QStringLiteral(" color: ") +
         (t.buttonStyle == QLatin1String("Transparent") ? p.button : QStringLiteral("white")) +
         QStringLiteral("; box-shadow: ") + b.shadow + QLatin1Char(';') +
         (b.transform.isEmpty() ? QString() : QLatin1Char(' ') + b.transform) + QStringLiteral(" }\n");
    // Fields share width, radius and transform with the buttons so that both line up, but their
    // height is 50px in each style, even for Tapered with its 40px buttons. Typed text is #333
    // except in Glass, where the page's background shows through and the theme's text colour is
    // used.
    s += QStringLiteral(".form-control { ") + b.width +
         (b.transform.isEmpty() ? QString() : QLatin1Char(' ') + b.transform) +
         QStringLiteral(" height: 50px; font-size: 16px; padding: 0 20px; ") + b.inputMargin +
         QStringLiteral(" text-align: center; outline: none; border-radius: ") + b.radius +
         QStringLiteral("; background: ") + b.inputBackground + QStringLiteral("; border: ") + b.inputBorder +
         QStringLiteral("; box-shadow: ") + b.inputShadow + QStringLiteral("; color: ") +
         (glass ? textColour : QStringLiteral("#333")) + QStringLiteral("; }\n");
    s += QStringLiteral(".form-control::placeholder { color: ") + (glass ? textColour : QStringLiteral("#999")) +
         QStringLiteral("; opacity: 0.7; }\n");
    s += QStringLiteral(".btn-back { background: none; border: none; margin-top: 15px; cursor: pointer; color: ") +
         textColour + QStringLiteral("; text-shadow: ") + p.textShadow + QStringLiteral("; }\n");
    s += QStringLiteral(".footer { margin-top: 25px; display: flex; justify-content: center; align-items: center; "
                        "gap: 8px; font-size: 12px; color: ") +
         textColour + QStringLiteral("; text-shadow: ") + p.textShadow + QStringLiteral("; opacity: 0.8; }\n");
    s += QStringLiteral(".footer img { width: 20px; height: 20px; object-fit: contain; }\n");
    s += QStringLiteral(".alert { padding: 10px; margin-bottom: 15px; border-radius: 10px; font-size: 13px; "
                        "text-align: center; }\n");
    // The error colours are fixed, and !important keeps ordinary rules from recolouring, slanting
    // or shading the message, whatever the theme's text colour is.
    s += QStringLiteral(".alert-danger { background: #f8d7da !important; color: #721c24 !important; "
                        "border: 1px solid #f5c6cb !important; text-shadow: none !important; "
                        "font-style: normal !important; }\n</style>\n");
    return s;
}

// What a status, connected, logged-out or error page differs in.
struct FrameSpec {
    // The specs are filled by position in status, alogin, logout and error, so a change in the
    // order of fields must be made in all four. The title is read as Latin-1 and should stay plain
    // ASCII, while the heading is read as UTF-8.
    const char* title;
    // Complete meta tags, each ending in a newline, since framePage joins them without a
    // separator. Empty means no cache hints.
    QString cacheMetas;
    // Complete tags placed between the title and the style element, such as a refresh or the
    // status script.
    QString headExtra;
    // Matters only for a plain background colour; backgroundRule fixes a photo or gradient
    // regardless.
    bool fixed;
    // Matters only for an uploaded page with a background photo.
    bool versionQuery;
    // From here to maxWidth the values are CSS text including their units; they are copied into
    // the .login-box rule unchanged.
    const char* padding;
    const char* radius;
    const char* maxWidth;
    const char* heading;
    const char* headingSize;
    // True adds a 15px bottom margin to the heading; false leaves the browser's default margin in
    // place.
    bool headingMargin;
    int logoSize; // 0: no logo
    // Read only when logoSize is above 0, so the error page passes an empty string.
    const char* logoMargin;
    // The class name without the dot. It must be the class the page's body gives its main button,
    // otherwise that button stays unstyled.
    const char* buttonClass;
    const char* buttonHeight;
};

// Puts the common rules, the page's own style and its body into one document. `pictures` is used
// for previews only and may be null; the pictures are then encoded afresh from the theme, so a
// caller that renders several previews can spare that work by passing them in.
QString framePage(const HotspotThemeConfig& t, const QString& version, bool forUpload, const PreviewPictures* pictures,
                  const FrameSpec& f, const QString& extraStyle, const QString& body) {
    const Pieces p(t);
    const QString stack = shortStack(t.fontFamily);
    QString s = QStringLiteral("* { box-sizing: border-box; }\n");
    s +=
        QStringLiteral("body { font-family: ") + stack + QStringLiteral("; font-style: ") + p.italic +
        QStringLiteral("; min-height: 85vh; margin: 0; display: flex; align-items: center; justify-content: center; ") +
        backgroundRule(t, version, forUpload, f.fixed, f.versionQuery) + QStringLiteral(" overflow: hidden; }\n");
    s += QStringLiteral(".login-box { background: ") + p.card + QStringLiteral("; box-shadow: ") + p.cardShadow +
         QStringLiteral("; padding: ") + QLatin1String(f.padding) + QStringLiteral("; border-radius: ") +
         QLatin1String(f.radius) + QStringLiteral("; width: 90%; max-width: ") + QLatin1String(f.maxWidth) +
         QStringLiteral("; text-align: center; animation: fadeIn 0.5s; }\n");
    s += QLatin1String(kFadeIn);
    s += QStringLiteral("h3 { font-weight: 700; font-size: ") + QLatin1String(f.headingSize) +
         QStringLiteral("; color: ") + p.text + QStringLiteral("; text-shadow: ") + p.textShadow + QLatin1Char(';') +
         (f.headingMargin ? QStringLiteral(" margin-bottom: 15px;") : QString()) + QStringLiteral(" }\n");
    // These pages have one button look: a pill in the button colour running to its darker shade.
    // The theme's button style and button gradient apply to the login page only.
    s += QLatin1Char('.') + QLatin1String(f.buttonClass) + QStringLiteral(" { width: 100%; height: ") +
         QLatin1String(f.buttonHeight) +
         QStringLiteral("; border-radius: 50px; font-weight: 600; font-size: 16px; border: none; cursor: pointer; "
                        "background: linear-gradient(135deg, ") +
         p.button + QStringLiteral(", ") + p.darker + QStringLiteral("); color: white; box-shadow: 0 4px 15px ") +
         p.shadow + QStringLiteral("; font-family: ") + stack + QStringLiteral("; font-style: ") + p.italic +
         QStringLiteral("; }\n");
    // The single arg call fills both %1, so 70 gives a width and a height of 70px. The margin is
    // joined on afterwards as plain text.
    if (f.logoSize > 0)
        s += QStringLiteral(".business-logo { width: %1px; height: %1px; border-radius: 50%; object-fit: cover; "
                            "margin-bottom: ")
                 .arg(f.logoSize) +
             QLatin1String(f.logoMargin) + QStringLiteral("; border: 2px solid rgba(255,255,255,0.2); }\n");
    // Comes after the common rules, so a page rule of equal weight wins. The status page relies on
    // this block to add a bottom margin to .btn-refresh.
    s += extraStyle;
    QString page = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n") +
                   f.cacheMetas + QStringLiteral("<title>") + QLatin1String(f.title) + QStringLiteral("</title>\n") +
                   f.headExtra + QStringLiteral("<style>\n") + s + QStringLiteral("</style>\n");
    page += QStringLiteral("</head>\n<body>\n<div class=\"login-box\">\n");
    // The div is written even when the tag is empty because no logo is shown. Only a logoSize of 0
    // leaves it out.
    if (f.logoSize > 0)
        page += QStringLiteral("<div>") + businessLogoTag(t, version, forUpload) + QStringLiteral("</div>\n");
    page += QStringLiteral("<h3>") + QString::fromUtf8(f.heading) + QStringLiteral("</h3>\n");
    page += body;
    page += QStringLiteral("</div>\n</body>\n</html>\n");
    // An uploaded page is finished here, as it holds file references and no marks. A preview still
    // has its marks, and they are replaced now that no further edit will touch the long data URLs.
    if (forUpload) return page;
    return HotspotThemeHtml::withPreviewPictures(page, pictures ? *pictures : PreviewPictures::of(t));
}

// The two-column table of the status and logged-out pages, with the label on the left and the
// value on the right. firstBold makes the labels bold as well, which only the status page asks
// for.
QString tableStyle(const QString& text, const QString& textShadow, bool firstBold) {
    return QStringLiteral("table { width: 100%; color: ") + text + QStringLiteral("; font-size: 14px; text-shadow: ") +
           textShadow +
           QStringLiteral("; border-collapse: collapse; margin-bottom: 20px; }\n"
                          "td { padding: 8px 0; border-bottom: 1px solid rgba(150,150,150,0.2); }\n"
                          "td:first-child { text-align: left; opacity: 0.8;") +
           (firstBold ? QStringLiteral(" font-weight: bold;") : QString()) +
           QStringLiteral(" }\ntd:last-child { text-align: right; font-weight: bold; }\n");
}

// Shared by the connected and logged-out pages. An expiry of -1 is not a valid date, which
// browsers treat as already expired.
const char* const kNoCacheShort =
    "<meta http-equiv=\"pragma\" content=\"no-cache\">\n<meta http-equiv=\"expires\" content=\"-1\">\n";

// The status page's head script: logout confirm and pop-up, the render time,
// the back/forward and stale-cache reloads, the Refresh button.
const char* const kStatusHeadScript = R"JS(<script>
function qmConfirmLogout() {
    return window.confirm("Log out? You will need your code to connect again. ထွက်မှာ သေချာပါသလား? ပြန်ချိတ်ရန် ကုဒ်ကို ထပ်ရိုက်ရပါမည်။");
}
function openLogout() {
    if (window.name != "hotspot_status") return true;
    window.open("$(link-logout)", "hotspot_logout", "toolbar=0,location=0,directories=0,status=0,menubars=0,resizable=1,width=280,height=250");
    window.close();
    return false;
}
function qmRendered() {
    var now = Date.now();
    var t = Date.parse(document.lastModified);
    if (isNaN(t) || t > now || now - t > 86400000) return now;
    return t;
}
window.addEventListener("pageshow", function (e) {
    if (e.persisted) window.location.reload();
});
function qmReloadIfStale() {
    if (/[?&]r=/.test(window.location.search)) return;
    if (Date.now() - qmRendered() < 90000) return;
    window.location.replace(window.location.pathname + "?r=" + Date.now());
}
qmReloadIfStale();
function qmRefresh() {
    var b = document.getElementById("qmRefreshBtn");
    if (b) {
        b.value = "Refreshing...";
        b.disabled = true;
    }
    window.location.replace(window.location.pathname + "?r=" + Date.now());
}
</script>
)JS";

// The status page's body script: the stamp, the information file, the data
// rows and bar, the countdowns.
const char* const kStatusBodyScript = R"JS(<script>
(function () {
    var num = function (v) {
        var n = Number(typeof v === "string" ? v.trim() : v);
        return isFinite(n) && v !== null && v !== "" ? n : 0;
    };
    var sessionIn = num("$(bytes-in)");
    var sessionOut = num("$(bytes-out)");
    var two = function (n) { return (n < 10 ? "0" : "") + n; };
    var el = function (id) { return document.getElementById(id); };
    var rendered = new Date(qmRendered());
    if (el("qmStamp")) el("qmStamp").textContent = "Updated " + two(rendered.getHours()) + ":" + two(rendered.getMinutes()) + ":" + two(rendered.getSeconds());
    var bytes = function (b) {
        if (b < 0) b = 0;
        if (b >= 1073741824) return (b / 1073741824).toFixed(2) + " GB";
        return Math.round(b / 1048576) + " MB";
    };
    var showRow = function (rowId, cellId, text) {
        if (el(cellId)) el(cellId).textContent = text;
        if (el(rowId)) el(rowId).style.display = "";
    };
    var countdown = function (stamp, cellId, rowId, onStart) {
        if (typeof stamp !== "string") return;
        stamp = stamp.trim();
        if (stamp.length < 19) return;
        var iso = stamp.substring(0, 10) + "T" + stamp.substring(11, 19);
        var m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/.exec(iso);
        if (!m) return;
        var end = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
        if (isNaN(end.getTime()) || end.getFullYear() != +m[1] || end.getMonth() != +m[2] - 1 || end.getDate() != +m[3] || end.getHours() != +m[4] || end.getMinutes() != +m[5] || end.getSeconds() != +m[6]) return;
        var cell = el(cellId);
        if (el(rowId)) el(rowId).style.display = "";
        if (cell) cell.title = stamp;
        if (onStart) onStart();
        var timer = null;
        var tick = function () {
            var left = Math.floor((end.getTime() - Date.now()) / 1000);
            if (left <= 0) {
                if (cell) cell.textContent = "expired";
                if (timer) clearInterval(timer);
                return false;
            }
            var d = Math.floor(left / 86400);
            var rest = left % 86400;
            var text = (d > 0 ? d + "d " : "") + two(Math.floor(rest / 3600)) + ":" + two(Math.floor((rest % 3600) / 60)) + ":" + two(rest % 60);
            if (cell) cell.textContent = text;
            return true;
        };
        if (tick()) timer = setInterval(tick, 1000);
    };
    var show = function (o) {
        var dl = num(o.dl);
        var earlier = num(o.used);
        if (dl > 0) {
            var used = Math.min(earlier + sessionIn + sessionOut, dl);
            showRow("qmRowLeft", "qmDataLeft", bytes(dl - used));
            showRow("qmRowUsed", "qmDataUsed", bytes(used) + " / " + bytes(dl));
            var pct = Math.min(100, Math.round(used * 100 / dl));
            if (el("qmBar")) el("qmBar").style.display = "block";
            var fill = el("qmBarFill");
            if (fill) {
                fill.style.width = pct + "%";
                if (pct >= 90) fill.style.background = "#e05252";
            }
        }
        countdown(o.et, "qmExpIn", "qmRowExp", null);
        countdown(o.ue, "qmUpLeft", "qmRowUp", function () {
            if (el("qmRowNative")) el("qmRowNative").style.display = "none";
        });
    };
    var parse = function (text) {
        try {
            var o = JSON.parse(text);
            return o && typeof o === "object" ? o : null;
        } catch (e) {
            return null;
        }
    };
    var get = function (name, done) {
        var finished = false;
        var end = function (status, text) {
            if (finished) return;
            finished = true;
            done(status, text);
        };
        try {
            var x = new XMLHttpRequest();
            x.onreadystatechange = function () {
                if (x.readyState === 4) end(x.status, x.responseText);
            };
            x.open("GET", name + "?t=" + Date.now(), true);
            x.send();
        } catch (e) {
            end(0, "");
        }
    };
    var load = function (again) {
        var retry = function () {
            if (!again) setTimeout(function () { load(true); }, 2500);
        };
        get("qm-$(ip).txt", function (status, text) {
            if (status === 200) {
                var o = parse(text);
                if (o) show(o); else retry();
                return;
            }
            get("qm-$(ip).json", function (status2, text2) {
                var o2 = status2 === 200 ? parse(text2) : null;
                if (o2) show(o2); else retry();
            });
        });
    };
    load(false);
})();
</script>
)JS";

} // namespace
} // namespace qm::hotspot_theme_html_detail

namespace qm {

// The ampersand has to go first. If it came after the others, "<" would become "&lt;" and then
// "&amp;lt;", and the reader would see the entity instead of the character. Both kinds of quote
// are covered, so the result also fits inside a quoted attribute.
QString escapeHtml(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    s.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    s.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return s;
}

// Returns empty text when the list is switched off or has no filled row. login relies on that: an
// empty result removes the placeholder and also selects the login box's larger bottom margin.
QString buildPriceListHtml(const QList<PriceRow>& rows, bool show, const QString& title) {
    if (!show) return {};
    // Blank rows are dropped before any markup is written, so a list made of blank rows alone
    // produces no empty card.
    QList<PriceRow> kept;
    for (const PriceRow& r : rows)
        if (!r.isEmpty()) kept << r;
    if (kept.isEmpty()) return {};
    QString h = QStringLiteral("<div class=\"qm-prices\" id=\"qmPrices\">\n");
    h += QStringLiteral("<div class=\"qm-prices-head\" onclick=\"qmTogglePrices()\"><span class=\"qm-prices-title\">") +
         escapeHtml(title.trimmed()) +
         QStringLiteral("</span><span class=\"qm-prices-caret\" id=\"qmPricesCaret\">&#9650;</span></div>\n");
    h += QStringLiteral("<div class=\"qm-prices-body\" id=\"qmPricesBody\">");
    for (const PriceRow& r : kept)
        h += QStringLiteral("<div class=\"qm-price-row\"><span class=\"qm-price-label\">") + escapeHtml(r.label) +
             QStringLiteral("</span><span class=\"qm-price-value\">") + escapeHtml(r.price) +
             QStringLiteral("</span></div>");
    h += QStringLiteral("</div>\n");
    h += QStringLiteral("</div>\n");
    // The script travels with the fragment and finds its parts by the two ids above. The list
    // starts open with an upward triangle; a click hides the body and turns the triangle down.
    // Since finishLoginPage removes inline scripts, this fragment has to be inserted after that
    // call.
    h += QStringLiteral("<script>function qmTogglePrices() { var b = document.getElementById(\"qmPricesBody\"); "
                        "var c = document.getElementById(\"qmPricesCaret\"); if (!b || !c) return; "
                        "if (b.style.display === \"none\") { b.style.display = \"\"; c.innerHTML = \"&#9650;\"; } "
                        "else { b.style.display = \"none\"; c.innerHTML = \"&#9660;\"; } }</script>\n");
    return h;
}

// Anything other than exactly "contain" becomes "cover", so empty or unknown text never reaches
// the stylesheet.
QString HotspotThemeHtml::fitModeOf(const QString& mode) {
    return mode == QLatin1String("contain") ? mode : QStringLiteral("cover");
}

// Converts to hue, saturation and lightness, lowers the lightness by 0.1 and converts back,
// keeping hue and alpha. For #007BFF the hue is about 211, the saturation 1 and the lightness 0.5;
// at 0.4 the chroma is 0.8, which gives red 0, green 98 and blue 204, or #0062CC.
QColor HotspotThemeHtml::darker(const QColor& colour) {
    const double r = colour.red() / 255.0;
    const double g = colour.green() / 255.0;
    const double b = colour.blue() / 255.0;
    const double maxC = std::max({r, g, b});
    const double minC = std::min({r, g, b});
    const double delta = maxC - minC;
    double hue = 0;
    // Greys have no hue, and dividing by their delta of 0 must be avoided; they keep hue 0 and get
    // saturation 0 below.
    if (delta != 0) {
        if (maxC == r)
            hue = 60.0 * std::fmod((g - b) / delta, 6.0);
        else if (maxC == g)
            hue = 60.0 * ((b - r) / delta + 2);
        else
            hue = 60.0 * ((r - g) / delta + 4);
    }
    // A red with more blue than green gives a negative angle: #FF0080 comes to about -30 and
    // becomes 330. The choice of sector below needs 0 to 360.
    if (hue < 0) hue += 360.0;
    const double lightness = (maxC + minC) / 2;
    // White would divide by zero, and so would black, which the delta test catches. The clamp
    // absorbs rounding just outside 0 to 1.
    const double saturation =
        lightness == 1.0 || delta == 0 ? 0.0 : std::clamp(delta / (1.0 - std::abs(2 * lightness - 1)), 0.0, 1.0);
    // Colours with a lightness under 0.1 end at black instead of going negative, and black stays
    // black.
    const double l = std::clamp(lightness - 0.1, 0.0, 1.0);
    const double chroma = (1.0 - std::abs(2 * l - 1)) * saturation;
    double h6 = std::fmod(hue / 60.0, 2.0);
    if (h6 < 0) h6 += 2.0;
    // The second strongest channel rises and falls within each 120 degree span. For #007BFF, h6 is
    // about 1.52, so it is 0.8 * (1 - 0.52), about 0.39.
    const double secondary = chroma * (1.0 - std::abs(h6 - 1.0));
    // The amount added to all three channels to reach the wanted lightness; the sector below sets
    // only the chroma part and leaves the weakest channel at 0.
    const double match = l - chroma / 2;
    double red = 0, green = 0, blue = 0;
    // Each 60 degree sector decides which channel gets the chroma and which the secondary value. A
    // hue of 211 falls under 240: green is secondary and blue is strongest.
    if (hue < 60) {
        red = chroma, green = secondary;
    } else if (hue < 120) {
        red = secondary, green = chroma;
    } else if (hue < 180) {
        green = chroma, blue = secondary;
    } else if (hue < 240) {
        green = secondary, blue = chroma;
    } else if (hue < 300) {
        red = secondary, blue = chroma;
    } else {
        red = chroma, blue = secondary;
    }
    // Rounds to the nearest step. Plain truncation could turn a value that lies a hair below 204
    // into 203.
    const auto channel = [match](double v) { return static_cast<int>(std::lround((v + match) * 255.0)); };
    return QColor(channel(red), channel(green), channel(blue), colour.alpha());
}

double HotspotThemeHtml::luminance(const QColor& colour) {
    // Undoes the sRGB curve for one channel, with a straight line for the very dark values. The
    // weights below are meant for linear light, not for the stored 0 to 255 steps.
    const auto lin = [](int c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(colour.red()) + 0.7152 * lin(colour.green()) + 0.0722 * lin(colour.blue());
}

// Writes the shortest decimal text that reads back as the same number, with at least one decimal:
// 0.95 stays "0.95" and 1 becomes "1.0". QString::number ignores the user's locale, so there is no
// decimal comma, which would break the rgba() value.
QString HotspotThemeHtml::decimalText(double value) {
    QString s = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
    return s;
}

// The router evaluates the condition when it serves the page, so a client that is already logged
// in is sent straight on to the status page. finishLoginPage adds this to uploads only.
QString HotspotThemeHtml::loggedInRedirect() {
    return QStringLiteral(
        "\n$(if logged-in == 'yes')<meta http-equiv=\"refresh\" content=\"0; url=$(link-status)\">$(endif)\n");
}

// The router outputs this hidden form only when it offers a chap-id. User name and password start
// empty for a script to fill in, and dst carries the address the client first asked for.
QString HotspotThemeHtml::chapForm() {
    return QStringLiteral("$(if chap-id)\n<form name=\"sendin\" action=\"$(link-login-only)\" method=\"post\" "
                          "style=\"display:none\">\n<input type=\"hidden\" name=\"username\">\n"
                          "<input type=\"hidden\" name=\"password\">\n"
                          "<input type=\"hidden\" name=\"dst\" value=\"$(link-orig)\">\n"
                          "<input type=\"hidden\" name=\"popup\" value=\"false\">\n</form>\n$(endif)\n");
}

// The order counts: the template's inline scripts are removed first and the new one is added
// afterwards, so the new one survives. The login form's tag is then rewritten to call doLogin, and
// uploads get the redirect for clients already logged in.
QString HotspotThemeHtml::finishLoginPage(QString html, const QString& script, bool forUpload) {
    // The lazy match ends at the nearest closing tag, so page content between two scripts is kept.
    // Only a bare script tag matches; one with attributes, such as a src, stays in the page.
    static const QRegularExpression inlineScript(QStringLiteral("<script>.*?</script>"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    html.remove(inlineScript);
    // At the end of the body the page's elements already exist when the script runs. A template
    // without a closing body tag gets the script at its very end.
    if (html.contains(QLatin1String("</body>")))
        html.replace(QStringLiteral("</body>"), script + QStringLiteral("</body>"));
    else
        html += script;
    // Replaces the whole opening tag, whatever attributes follow the name; the name must be the
    // first attribute for a match. The hidden form is called "sendin" and is therefore left alone.
    // In Qt a replacement refers to captures with a backslash, so the "$(" here is plain text.
    static const QRegularExpression loginForm(QStringLiteral("<form\\s+name=\"login\"[^>]*>"));
    html.replace(loginForm, QStringLiteral("<form name=\"login\" action=\"$(link-login-only)\" method=\"post\" "
                                           "onsubmit=\"return doLogin(event)\">"));
    if (forUpload) html.replace(QStringLiteral("<head>"), QStringLiteral("<head>") + loggedInRedirect());
    return html;
}

// Conditional blocks go first, together with their content, then the single variables: "A$(if
// error)B$(endif)C$(ip)" becomes "AC". The other way round, the if and endif markers would vanish
// as variables and B would stay in the preview.
QString HotspotThemeHtml::stripRouterVariables(const QString& text) {
    if (text.isEmpty()) return text;
    // The lazy match runs from an if to the nearest endif, across line breaks. The word boundary
    // keeps a variable whose name merely begins with "if" from opening a block.
    static const QRegularExpression block(QStringLiteral("\\$\\(\\s*(?i:if)\\b[^)]*\\).*?\\$\\(\\s*endif\\s*\\)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression variable(QStringLiteral("\\$\\([^)]+\\)"));
    QString s = text;
    s.remove(block);
    s.remove(variable);
    return s;
}

// Builds the login page from the template: style and script go in first, the placeholders are
// filled next, and a preview's pictures come last. `previewLogo` replaces the file reference of
// {{QUILLMEADE_LOGO}} in previews only.
QString HotspotThemeHtml::login(const HotspotThemeConfig& theme, const QString& version, bool forUpload,
                                const QString& previewLogo, const QString& loginTemplate,
                                const PreviewPictures* pictures) {
    using namespace hotspot_theme_html_detail;
    // Only the template itself is stripped for a preview. Text added later, such as the rewritten
    // form tag, keeps its router variables.
    QString html = forUpload ? loginTemplate : stripRouterVariables(loginTemplate);
    // A leftover "cover" in the template could compete with the fit mode chosen in the theme. This
    // must run before the style is inserted, or it would also remove the declaration that
    // backgroundRule writes.
    html.remove(QStringLiteral("background-size: cover;"));
    // Built early, because the style needs to know whether a price list will follow the login box.
    const QString prices = buildPriceListHtml(theme.priceRows, theme.showPriceList, theme.priceListTitle);
    const QString style = loginStyle(theme, version, forUpload, !prices.isEmpty());
    // "voucher" becomes "code" and "account" stays as it is. Any other value, "both" included,
    // leaves the mode empty and offers two buttons for choosing; with a fixed mode the chooser is
    // empty and its placeholder disappears.
    QString mode;
    QString chooser;
    if (theme.loginMode == QLatin1String("voucher")) {
        mode = QStringLiteral("code");
    } else if (theme.loginMode == QLatin1String("account")) {
        mode = QStringLiteral("account");
    } else {
        chooser = QStringLiteral("<button type=\"button\" class=\"option-btn\" id=\"btnCode\">Login with Code</button>"
                                 "<button type=\"button\" class=\"option-btn\" id=\"btnAccount\">Login with "
                                 "Account</button>");
    }
    QString script = portalLoginScript(mode);
    if (forUpload) script += chapForm();
    const QString logo = businessLogoTag(theme, version, forUpload);
    // Just before the closing head tag the theme's rules come after the template's own head styles
    // and win at equal weight. Without a head the style goes in front of everything.
    if (html.contains(QLatin1String("</head>")))
        html.replace(QStringLiteral("</head>"), style + QStringLiteral("</head>"));
    else
        html.prepend(style);
    // Has to run before {{PRICE_LIST}} is filled, since it removes inline scripts and would take
    // the list's toggle function with them.
    html = finishLoginPage(html, script, forUpload);
    html.replace(QStringLiteral("{{SHOP_NAME}}"), theme.shopName);
    html.replace(QStringLiteral("{{SHOP_DESC}}"), theme.description);
    html.replace(QStringLiteral("{{LOGIN_MODE_BUTTONS}}"), chooser);
    html.replace(QStringLiteral("{{DEFAULT_MODE}}"), mode);
    html.replace(QStringLiteral("{{QUILLMEADE_LOGO}}"), forUpload ? QStringLiteral("img/qm-logo.png") : previewLogo);
    html.replace(QStringLiteral("{{BUSINESS_LOGO}}"), logo);
    // The two size placeholders come from loginStyle, so these replacements only work now that the
    // style is in the page.
    html.replace(QStringLiteral("{{HEADER_SIZE}}"), headingSize(theme.fontSize));
    html.replace(QStringLiteral("{{DESC_SIZE}}"), descSize(theme.fontSize));
    html.replace(QStringLiteral("{{PRICE_LIST}}"), prices);
    if (forUpload) return html;
    return withPreviewPictures(html, pictures ? *pictures : PreviewPictures::of(theme));
}

// Encodes the pictures as data URLs, so that a preview needs no files. The conditions match those
// under which backgroundRule and businessLogoTag write their marks; if they differed, a mark could
// be replaced with empty text.
PreviewPictures PreviewPictures::of(const HotspotThemeConfig& theme) {
    PreviewPictures p;
    if (theme.useBackgroundPhoto && theme.backgroundBytes)
        p.background =
            QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(theme.backgroundBytes->toBase64());
    if (theme.showBusinessLogo && theme.businessLogoBytes)
        p.logo = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(theme.businessLogoBytes->toBase64());
    return p;
}

QString HotspotThemeHtml::withPreviewPictures(const QString& html, const PreviewPictures& pictures) {
    using namespace hotspot_theme_html_detail;
    // Each mark stands once at most; the page is copied once, with the pictures in their places.
    struct Cut {
        // An offset into the original page, not into the output.
        qsizetype at;
        qsizetype length;
        // Points into the caller's pictures, so the long texts are not copied here; it is used
        // only during this call.
        const QString* with;
    };
    QList<Cut> cuts;
    const QString bg = backgroundMark();
    const QString logo = logoMark();
    if (const qsizetype i = html.indexOf(bg); i >= 0) cuts.append({i, bg.size(), &pictures.background});
    if (const qsizetype i = html.indexOf(logo); i >= 0) cuts.append({i, logo.size(), &pictures.logo});
    // A page without pictures is returned as it is.
    if (cuts.isEmpty()) return html;
    // The copy loop moves through the page from left to right, so the cuts must be in order of
    // position, whichever mark was looked up first.
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.at < b.at; });
    // Works out the exact final length so that the output is allocated once. A page of 1000
    // characters whose 23-character background mark gives way to a 5000-character URL needs 5977.
    qsizetype total = html.size();
    for (const Cut& c : cuts) total += c.with->size() - c.length;
    QString out;
    out.reserve(total);
    qsizetype from = 0;
    // Copies the text before each mark, then the picture, and continues behind the mark. The views
    // avoid temporary copies; the text after the last mark follows once the loop is done.
    for (const Cut& c : cuts) {
        out.append(QStringView(html).mid(from, c.at - from));
        out.append(*c.with);
        from = c.at + c.length;
    }
    out.append(QStringView(html).mid(from));
    return out;
}

// The page of a connected client. The router fills in the $(...) values when serving it, and the
// scripts add data and expiry details that they fetch afterwards.
QString HotspotThemeHtml::status(const HotspotThemeConfig& theme, const QString& version, bool forUpload,
                                 const PreviewPictures* pictures) {
    using namespace hotspot_theme_html_detail;
    const Pieces p(theme);
    // The page refreshes itself every 60 seconds, and the head script reloads one that was
    // rendered 90 seconds ago or more. That reload adds "?r=", and a page with r in its address
    // skips the check, so it cannot loop. The script belongs in the head because the body script
    // calls its qmRendered, and it is decoded as UTF-8 for the Burmese text in the logout
    // question.
    FrameSpec f{"Status",
                QStringLiteral("<meta http-equiv=\"pragma\" content=\"no-cache\">\n"
                               "<meta http-equiv=\"cache-control\" content=\"no-cache, no-store, must-revalidate\">\n"
                               "<meta http-equiv=\"expires\" content=\"0\">\n"),
                QStringLiteral("<meta http-equiv=\"refresh\" content=\"60\">\n") + QString::fromUtf8(kStatusHeadScript),
                true,
                true,
                "30px",
                "20px",
                "400px",
                "Status: Connected",
                "22px",
                false,
                70,
                "10px",
                "btn-refresh",
                "45px"};
    // The data bar starts hidden with an empty fill; the body script shows it only when a data
    // limit is known, and then sets the fill's width.
    const QString style =
        QStringLiteral(".welcome { font-size: 14px; color: ") + p.text +
        QStringLiteral("; opacity: 0.9; text-shadow: ") + p.textShadow + QStringLiteral("; margin-bottom: 20px; }\n") +
        tableStyle(p.text, p.textShadow, true) +
        QStringLiteral(".qm-bar { display: none; width: 100%; height: 8px; border-radius: 6px; "
                       "background: rgba(150,150,150,0.25); margin: -8px 0 18px 0; overflow: hidden; }\n"
                       ".qm-bar i { display: block; height: 100%; width: 0%; border-radius: 6px; "
                       "background: linear-gradient(135deg, ") +
        p.button + QStringLiteral(", ") + p.darker + QStringLiteral("); }\n.qm-stamp { font-size: 12px; color: ") +
        p.text + QStringLiteral("; opacity: 0.75; text-shadow: ") + p.textShadow +
        QStringLiteral("; margin-bottom: 14px; }\n.btn-refresh { margin-bottom: 14px; }\n"
                       ".btn-refresh:disabled { opacity: 0.55; }\n"
                       ".btn-logout { background: none; border: none; text-decoration: underline; font-size: 13px; "
                       "color: ") +
        p.text + QStringLiteral("; opacity: 0.75; text-shadow: ") + p.textShadow +
        QStringLiteral("; cursor: pointer; }\n");
    // An inline display, which the script clears to show the row again. Rows without data
    // therefore never appear.
    const QString hidden = QStringLiteral(" style=\"display:none\"");
    // Trial users get a fixed greeting, and clients logged in by MAC address get none. On submit,
    // declining the question stops the logout; openLogout then decides between a pop-up and a
    // normal submit. The row qmRowNative is hidden by the script once it has an end time of its
    // own to count down to.
    QString body = QStringLiteral(
        "$(if login-by == 'trial')<p class=\"welcome\">Hi, Trial User!</p>"
        "$(elif login-by != 'mac')<p class=\"welcome\">Hi, <b>$(username)</b>!</p>$(endif)\n"
        "<form action=\"$(link-logout)\" name=\"logout\" onSubmit=\"return qmConfirmLogout() && openLogout()\">\n"
        "<table>\n<tr><td>IP Address</td><td>$(ip)</td></tr>\n"
        "<tr><td>Up / Down</td><td>$(bytes-in-nice) / $(bytes-out-nice)</td></tr>\n"
        "<tr><td>Connected</td><td>$(uptime)</td></tr>\n"
        "$(if session-time-left)<tr id=\"qmRowNative\"><td>Time Left</td><td>$(session-time-left)</td></tr>$(endif)\n");
    // The ids must match those in the body script. It fills the data rows from dl and used when dl
    // is above 0, and the two time rows from ue and et when they hold a real date. An impossible
    // date such as 30 February is rejected, because Date would roll it over into March.
    body += QStringLiteral("<tr id=\"qmRowUp\"") + hidden +
            QStringLiteral("><td>Time Left</td><td id=\"qmUpLeft\"></td></tr>\n<tr id=\"qmRowLeft\"") + hidden +
            QStringLiteral("><td>Data Left</td><td id=\"qmDataLeft\"></td></tr>\n<tr id=\"qmRowUsed\"") + hidden +
            QStringLiteral("><td>Data Used</td><td id=\"qmDataUsed\"></td></tr>\n<tr id=\"qmRowExp\"") + hidden +
            QStringLiteral("><td>Expires In</td><td id=\"qmExpIn\"></td></tr>\n</table>\n");
    body += QStringLiteral(
        "<div class=\"qm-bar\" id=\"qmBar\"><i id=\"qmBarFill\"></i></div>\n"
        "<div class=\"qm-stamp\" id=\"qmStamp\"></div>\n"
        "<input type=\"button\" class=\"btn-refresh\" id=\"qmRefreshBtn\" value=\"Refresh\" onclick=\"qmRefresh()\">\n"
        "<input type=\"submit\" class=\"btn-logout\" value=\"Log out\">\n</form>\n");
    // Asks for qm-$(ip).txt, then for the .json file if that does not answer with 200, and tries
    // the whole sequence once more after 2.5 seconds when no usable object came back. Current
    // session traffic is added to the earlier use and capped at the limit: with dl 1073741824,
    // used 536870912 and no session traffic it shows "512 MB" left and a bar at 50%. From 90% the
    // bar turns red.
    body += QString::fromUtf8(kStatusBodyScript);
    return framePage(theme, version, forUpload, pictures, f, style, body);
}

// The page shown once a login has succeeded. If the router knows the address the client first
// wanted, the page moves on to it after 2 seconds; otherwise it stays, with a button to the status
// page.
QString HotspotThemeHtml::alogin(const HotspotThemeConfig& theme, const QString& version, bool forUpload,
                                 const PreviewPictures* pictures) {
    using namespace hotspot_theme_html_detail;
    const Pieces p(theme);
    FrameSpec f{
        "Connected",
        QLatin1String(kNoCacheShort),
        QStringLiteral("$(if link-orig)\n<meta http-equiv=\"refresh\" content=\"2; url=$(link-orig)\">\n$(endif)\n"),
        false,
        true,
        "40px 30px",
        "25px",
        "400px",
        "Connected!",
        "24px",
        false,
        80,
        "15px",
        "btn-status",
        "50px"};
    const QString style = QStringLiteral(".success-icon { font-size: 60px; color: #28a745; margin-bottom: 15px; }\n"
                                         ".message { font-size: 18px; color: ") +
                          p.text + QStringLiteral("; text-shadow: ") + p.textShadow +
                          QStringLiteral("; opacity: 0.9; margin-bottom: 20px; }\n");
    const QString body = QStringLiteral(
        "<div class=\"success-icon\">✔</div>\n<p class=\"message\">You can enjoy internet.</p>\n"
        "<button class=\"btn-status\" onclick=\"window.location='$(link-status)'\">Check Status</button>\n");
    return framePage(theme, version, forUpload, pictures, f, style, body);
}

QString HotspotThemeHtml::logout(const HotspotThemeConfig& theme, const QString& version, bool forUpload,
                                 const PreviewPictures* pictures) {
    using namespace hotspot_theme_html_detail;
    const Pieces p(theme);
    // The entries run row by row in the order of FrameSpec's fields. The empty braces are
    // headExtra, as this page neither redirects nor needs a script.
    FrameSpec f{"Logged Out", QLatin1String(kNoCacheShort),
                {},           false,
                true,         "30px",
                "20px",       "400px",
                "Logged Out", "22px",
                false,        80,
                "15px",       "btn-login",
                "45px"};
    const QString style = QStringLiteral(".welcome { font-size: 14px; color: ") + p.text +
                          QStringLiteral("; opacity: 0.9; text-shadow: ") + p.textShadow +
                          QStringLiteral("; margin-bottom: 20px; }\n") + tableStyle(p.text, p.textShadow, false);
    // The session's figures are filled in by the router. The button submits a form without fields,
    // which simply leads back to the login page.
    const QString body =
        QStringLiteral("<p class=\"welcome\">You have been disconnected.</p>\n<table>\n"
                       "<tr><td>Username</td><td>$(username)</td></tr>\n<tr><td>Duration</td><td>$(uptime)</td></tr>\n"
                       "<tr><td>Data Used</td><td>$(bytes-out-nice)</td></tr>\n</table>\n"
                       "<form action=\"$(link-login)\" name=\"login\">\n"
                       "<input type=\"submit\" class=\"btn-login\" value=\"Log in Again\">\n</form>\n");
    return framePage(theme, version, forUpload, pictures, f, style, body);
}

QString HotspotThemeHtml::error(const HotspotThemeConfig& theme, const QString& version, bool forUpload,
                                const PreviewPictures* pictures) {
    using namespace hotspot_theme_html_detail;
    // The leanest frame: no cache hints, no head extras, no logo, and a background photo requested
    // without a version. It is the only page that sets the heading's 15px bottom margin.
    FrameSpec f{"Error", {},     {},   false, false, "30px",    "20px", "350px",
                "Oops!", "22px", true, 0,     "",    "btn-try", "45px"};
    // The message keeps its own fixed colours, and font-style normal undoes an italic that it
    // would inherit from the body.
    const QString style = QStringLiteral(
        ".alert { background: #f8d7da; color: #721c24; border: 1px solid #f5c6cb; font-size: 14px; padding: 15px; "
        "border-radius: 10px; margin-bottom: 20px; font-style: normal; text-shadow: none; }\n");
    // The router puts its message in place of $(error). The button returns to the previous page in
    // the browser's history, not to a fixed address.
    const QString body = QStringLiteral("<div class=\"alert\">$(error)</div>\n"
                                        "<button class=\"btn-try\" onclick=\"history.back()\">Try Again</button>\n");
    return framePage(theme, version, forUpload, pictures, f, style, body);
}

} // namespace qm
