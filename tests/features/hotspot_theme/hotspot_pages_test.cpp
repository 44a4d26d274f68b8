/*
 * Checks the HTML, CSS and script text of the hotspot portal pages that are built from a theme
 * config. Most tests fill a HotspotThemeConfig, build a page as an upload or as a preview, and
 * search the result for exact fragments, so spacing and attribute order in the generated text
 * matter. Uploads keep the router's $(...) variables for the router to fill in, while previews
 * take them out of the text a customer reads. The last tests work the other way round: they read a
 * look, a shop name or a version back out of finished pages and marker files.
 */
#include "features/hotspot_theme/api/default_theme.h"
#include "features/hotspot_theme/model/hotspot_theme_html.h"
#include "features/hotspot_theme/model/portal_login_script.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace qm {
namespace hotspot_pages_tests {

// The value is 0xAARRGGBB. fromRgba keeps the alpha byte, which the plain QColor constructor for a
// QRgb would ignore, so callers write the leading FF for an opaque colour.
QColor argb(quint32 v) { return QColor::fromRgba(v); }

QString templateText() { return HotspotThemeAssets::load().loginTemplate; }

// Builds the login page as it goes to the router. The version 123 turns up in picture links as
// ?v=123, and the preview logo is empty because an upload links to files instead. The default page
// argument is evaluated on each call, so the template is loaded anew each time.
QString upload(const HotspotThemeConfig& t, const QString& page = templateText()) {
    return HotspotThemeHtml::login(t, QStringLiteral("123"), true, QString(), page);
}

// Builds the same page for showing in the app. The data URI is the stand-alone logo picture that a
// preview embeds in place of a file link.
QString preview(const HotspotThemeConfig& t, const QString& page = templateText()) {
    return HotspotThemeHtml::login(t, QStringLiteral("preview"), false, QStringLiteral("data:image/png;base64,QQ=="),
                                   page);
}

// The page without its script elements and tag attributes: what a customer reads.
QString visibleText(QString html) {
    // Scripts go first, together with their bodies. If the tags were stripped first, the script
    // code would be left behind as if it were visible text. The lazy match stops at the nearest
    // closing tag, and the dot has to match line breaks because scripts span lines.
    html.remove(
        QRegularExpression(QStringLiteral("<script.*?</script>"), QRegularExpression::DotMatchesEverythingOption));
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return html;
}

TEST(ThemePieces, ColoursNumbersAndEscapes) {
    // The three results fit an HSL lightness lowered by 0.1. #007bff goes from 0.5 to 0.4, which
    // turns blue 255 into 204 (cc) and green 123 into 98 (62). White drops from 1.0 to 0.9, which
    // is 230 (e6), and black cannot go below 0.
    EXPECT_EQ(HotspotThemeConfig::hex(HotspotThemeHtml::darker(argb(0xFF007BFF))), QStringLiteral("#0062cc"));
    EXPECT_EQ(HotspotThemeConfig::hex(HotspotThemeHtml::darker(argb(0xFF000000))), QStringLiteral("#000000"));
    EXPECT_EQ(HotspotThemeConfig::hex(HotspotThemeHtml::darker(argb(0xFFFFFFFF))), QStringLiteral("#e6e6e6"));
    EXPECT_GT(HotspotThemeHtml::luminance(argb(0xFFFFFFFF)), 0.5);
    EXPECT_LT(HotspotThemeHtml::luminance(argb(0xFF343A40)), 0.5);
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers keep one decimal, so 1 becomes 1.0, and fractions are written without padding
    // or rounding noise. The card opacity check further down relies on the same form inside
    // rgba().
    for (const Case& c : {Case{1, "1.0"}, Case{0.95, "0.95"}, Case{0.1, "0.1"}, Case{0, "0.0"}, Case{0.15, "0.15"}})
        EXPECT_EQ(HotspotThemeHtml::decimalText(c.value), QString::fromLatin1(c.text));
    // Each ampersand of the input is escaped once. Replacing it after the other characters would
    // turn a fresh &lt; into &amp;lt;.
    EXPECT_EQ(escapeHtml(QStringLiteral("&<b>\"Tom's\"</b>")),
              QStringLiteral("&amp;&lt;b&gt;&quot;Tom&#39;s&quot;&lt;/b&gt;"));
    // Only cover and contain come through as given. Everything else in the table becomes cover, so
    // the brace in the third entry cannot end the CSS rule it would be written into.
    for (const auto& [given, css] : std::initializer_list<std::pair<const char*, const char*>>{
             {"cover", "cover"}, {"contain", "contain"}, {"cover;}", "cover"}, {"", "cover"}, {"fill", "cover"}})
        EXPECT_EQ(HotspotThemeHtml::fitModeOf(QString::fromLatin1(given)), QString::fromLatin1(css)) << given;
}

// Whole conditional blocks vanish with all their branches, and single variables are cut out of the
// text around them. Keywords match in any letter case, with spaces inside the brackets and across
// line breaks.
TEST(ThemePieces, StripRouterVariables) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Blocks are not matched as nested pairs. In the fourth case the text from the first if to the
    // first endif goes, y stays, and the leftover endif is removed like a variable, which gives
    // yz. The empty $() has no name and stays, and $(ifx) is a plain variable rather than an if,
    // so the word after it is kept.
    for (const Case& c :
         {Case{"", ""}, Case{"a$(if error)<b>$(error)</b>$(elif x)y$(else)z$(endif)c", "ac"},
          Case{"a$(IF chap-id)\nline\n$( endif )b", "ab"}, Case{"$(if a)$(if b)x$(endif)y$(endif)z", "yz"},
          Case{"Hi $(username)!", "Hi !"}, Case{"$()", "$()"}, Case{"$(ifx)kept$(endif)", "kept"}})
        EXPECT_EQ(HotspotThemeHtml::stripRouterVariables(QString::fromLatin1(c.in)), QString::fromLatin1(c.out))
            << c.in;
}

TEST(ThemePriceCard, ShownHiddenAndEscaped) {
    // One row holds only a space and the other nothing at all. With no row left to show, the card
    // is empty even though it is switched on.
    const QList<PriceRow> blank{{QStringLiteral(" "), QString()}, {}};
    EXPECT_TRUE(buildPriceListHtml(blank, true, QStringLiteral("Prices")).isEmpty());
    // The second row is empty on purpose, so the row count of 1 below proves that it was dropped.
    const QList<PriceRow> rows{{QStringLiteral("<b>1 Hour</b>"), QStringLiteral("500 Ks")}, {}};
    EXPECT_TRUE(buildPriceListHtml(rows, false, QStringLiteral("Prices")).isEmpty());
    const QString card = buildPriceListHtml(rows, true, QStringLiteral("  Tom's <b>prices</b> "));
    EXPECT_TRUE(card.startsWith(QStringLiteral("<div class=\"qm-prices\" id=\"qmPrices\">\n")));
    EXPECT_TRUE(card.contains(QStringLiteral(">Tom&#39;s &lt;b&gt;prices&lt;/b&gt;</span>"))) << "trimmed, escaped";
    EXPECT_TRUE(card.contains(QStringLiteral("&lt;b&gt;1 Hour&lt;/b&gt;")));
    EXPECT_EQ(card.count(QStringLiteral("class=\"qm-price-row\"")), 1) << "blank rows dropped";
    EXPECT_TRUE(card.contains(QStringLiteral("function qmTogglePrices()")));
    EXPECT_TRUE(card.endsWith(QStringLiteral("</script>\n")));

    HotspotThemeConfig t;
    // The shop name carries markup and a router variable to show that neither is changed, unlike
    // the price list's title and labels, which are escaped.
    t.shopName = QStringLiteral("<b>Tom's</b> $(ip)");
    t.showPriceList = true;
    t.priceListTitle = QStringLiteral("Tom's");
    t.priceRows = rows;
    const QString page = upload(t);
    EXPECT_TRUE(page.contains(QStringLiteral("<h3><b>Tom's</b> $(ip)</h3>"))) << "the shop name goes in as typed";
    EXPECT_TRUE(page.contains(QStringLiteral("Tom&#39;s</span>")));
    EXPECT_TRUE(page.contains(QStringLiteral("function qmTogglePrices()"))) << "its script survives the clean-up";
    EXPECT_TRUE(page.contains(QStringLiteral(".login-box { margin-bottom: 18px;")));
    // The price list is still switched on here, but it has no usable rows. The bottom margin
    // returns from 18px to 15vh, so the spacing follows whether a card is really shown and not
    // just the switch.
    t.priceRows = blank;
    const QString none = upload(t);
    EXPECT_FALSE(none.contains(QStringLiteral("id=\"qmPrices\"")));
    EXPECT_TRUE(none.contains(QStringLiteral(".login-box { margin-bottom: 15vh;")));
}

TEST(ThemeLoginPage, AssemblyOnTemplatesWithoutHeadOrBody) {
    // This template has no head or body to anchor to, so the style block falls back to the very
    // start and the scripts to the very end. Its form has a wrong action and onsubmit to prove
    // that both are replaced and that method is added.
    const QString bare = QStringLiteral("<p>{{SHOP_NAME}}</p><script>alert(1)</script>"
                                        "<form name=\"login\" action=\"x\" onsubmit=\"y\">");
    const QString page = upload(HotspotThemeConfig{}, bare);
    EXPECT_TRUE(page.startsWith(QStringLiteral("<style>"))) << "the style block leads";
    EXPECT_TRUE(page.endsWith(HotspotThemeHtml::chapForm())) << "the script and the CHAP form close the page";
    EXPECT_FALSE(page.contains(QStringLiteral("alert(1)"))) << "inline scripts go";
    EXPECT_TRUE(page.contains(QStringLiteral("<form name=\"login\" action=\"$(link-login-only)\" method=\"post\" "
                                             "onsubmit=\"return doLogin(event)\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("<p>Wifi Shop</p>")));

    // With the real template the anchors exist: the style goes in before the closing head tag and
    // the script before the closing body tag.
    const QString full = upload(HotspotThemeConfig{});
    EXPECT_EQ(full.count(QStringLiteral("<style>")), 1);
    EXPECT_LT(full.indexOf(QStringLiteral("<style>")), full.indexOf(QStringLiteral("</head>")));
    EXPECT_LT(full.indexOf(QStringLiteral("<script src=\"/md5.js\"></script>")),
              full.indexOf(QStringLiteral("</body>")));
    // The redirect for customers who are already logged in is the first thing in the head. It sits
    // inside a router conditional, so the router decides when it serves the page whether the tag
    // is sent.
    EXPECT_TRUE(full.contains(QStringLiteral("<head>\n$(if logged-in == 'yes')<meta http-equiv=\"refresh\" "
                                             "content=\"0; url=$(link-status)\">$(endif)")));
    EXPECT_TRUE(full.contains(QStringLiteral("<form name=\"sendin\" action=\"$(link-login-only)\"")));
    EXPECT_TRUE(full.contains(QStringLiteral("src=\"img/qm-logo.png\"")));
    // No template placeholder may be left unfilled.
    EXPECT_FALSE(full.contains(QStringLiteral("{{")));
    EXPECT_TRUE(full.contains(QStringLiteral("id=\"btnCode\">Login with Code</button><button type=\"button\" "
                                             "class=\"option-btn\" id=\"btnAccount\">Login with Account</button>")));
}

TEST(ThemeLoginPage, ModesSizesFontsAndPictures) {
    struct Case {
        const char* loginMode;
        const char* mode;
        bool chooser;
    };
    // An empty default mode goes together with the chooser buttons, and a fixed mode leaves them
    // out. The stored word voucher becomes code in the script, and the unknown word odd behaves
    // like both.
    for (const Case& c : {Case{"voucher", "code", false}, Case{"account", "account", false}, Case{"both", "", true},
                          Case{"odd", "", true}}) {
        HotspotThemeConfig t;
        t.loginMode = QString::fromLatin1(c.loginMode);
        const QString page = upload(t);
        EXPECT_TRUE(page.contains(QStringLiteral("var defaultMode = \"%1\";").arg(QString::fromLatin1(c.mode))))
            << c.loginMode;
        EXPECT_EQ(page.contains(QStringLiteral("id=\"btnCode\"")), c.chooser) << c.loginMode;
    }
    // Each entry gives the size name, the heading size and the description size. Huge is not a
    // known name and gets 24px and 14px, the same heading size that a config with no size set
    // gives below.
    for (const auto& [size, h, d] :
         std::initializer_list<std::tuple<const char*, const char*, const char*>>{{"Small", "20px", "12px"},
                                                                                  {"Large", "28px", "16px"},
                                                                                  {"Extra", "34px", "18px"},
                                                                                  {"Huge", "24px", "14px"}}) {
        HotspotThemeConfig t;
        t.fontSize = QString::fromLatin1(size);
        const QString page = upload(t);
        EXPECT_TRUE(page.contains(QStringLiteral("font-size: %1;").arg(QString::fromLatin1(h)))) << size;
        EXPECT_TRUE(page.contains(
            QStringLiteral(".login-desc { margin-bottom: 25px; font-size: %1;").arg(QString::fromLatin1(d))))
            << size;
    }
    HotspotThemeConfig t;
    t.fontFamily = QStringLiteral("Script");
    t.isItalic = true;
    EXPECT_TRUE(upload(t).contains(QStringLiteral("font-family: \"Brush Script MT\", \"Cursive\", cursive; "
                                                  "font-style: italic;")));
    // The status page has its own, shorter font list for the same family, so a change to one list
    // does not carry over to the other.
    EXPECT_TRUE(HotspotThemeHtml::status(t, QStringLiteral("1"), true)
                    .contains(QStringLiteral("font-family: \"Brush Script MT\", cursive;")));

    t = {};
    t.showBusinessLogo = true;
    // The bytes are not real pictures, which is enough here because they are only encoded. In
    // base64 PNG becomes UE5H and JPG becomes SlBH, and the preview checks below look for exactly
    // these.
    t.businessLogoBytes = QByteArray("PNG");
    t.useBackgroundPhoto = true;
    t.backgroundBytes = QByteArray("JPG");
    t.backgroundFitMode = QStringLiteral("cover;}");
    const QString up = upload(t);
    EXPECT_TRUE(
        up.contains(QStringLiteral("<img class=\"business-logo\" src=\"img/business_logo.png?v=123\" alt=\"Logo\">")));
    EXPECT_TRUE(up.contains(QStringLiteral("background-image: url('img/bg.jpg?v=123'); background-repeat: no-repeat; "
                                           "background-position: center center; background-attachment: fixed; "
                                           "background-size: cover; background-color: #ffffff;")))
        << "an unknown fit mode reads as cover";
    // A preview carries both pictures inside the page as data URIs, with no file links for them.
    // The template's own logo is replaced by the one that the preview helper passes in.
    const QString pre = preview(t);
    EXPECT_TRUE(pre.contains(QStringLiteral("src=\"data:image/png;base64,UE5H\"")));
    EXPECT_TRUE(pre.contains(QStringLiteral("url('data:image/jpeg;base64,SlBH')")));
    EXPECT_TRUE(pre.contains(QStringLiteral("src=\"data:image/png;base64,QQ==\""))) << "the preview logo";
    EXPECT_TRUE(HotspotThemeHtml::error(t, QStringLiteral("123"), true).contains(QStringLiteral("url('img/bg.jpg');")))
        << "the error page's photo has no version";
    // The error page leaves out the business logo although the config has one switched on with
    // bytes.
    EXPECT_FALSE(HotspotThemeHtml::error(t, QStringLiteral("123"), true).contains(QStringLiteral("business-logo\"")));

    // The photo switch stays on and only the bytes go. Of the three gradient colours just the
    // first two reach the CSS, as the bracket right after #445566 shows.
    t.backgroundBytes.reset();
    t.backgroundGradient = ThemeGradient{argb(0xFF112233), argb(0xFF445566), argb(0xFF778899)};
    EXPECT_TRUE(upload(t).contains(QStringLiteral("background: linear-gradient(135deg, #112233, #445566); "
                                                  "background-attachment: fixed;")))
        << "a photo without bytes falls back to the gradient";
}

TEST(ThemeLoginPage, PlainBackgroundCardAndGradients) {
    HotspotThemeConfig t;
    // With no background set, the page runs from solid white to white at 80 percent. The login and
    // connected pages share this text and differ only in the declaration that follows it.
    const QString white = QStringLiteral("background: linear-gradient(135deg, #ffffff, rgba(255, 255, 255, 0.8));");
    EXPECT_TRUE(upload(t).contains(white + QStringLiteral(" background-attachment: fixed;")));
    const QString connected = HotspotThemeHtml::alogin(t, QStringLiteral("1"), true);
    EXPECT_TRUE(connected.contains(white + QStringLiteral(" overflow: hidden;"))) << "no fixed attachment";

    t.showCard = true;
    // The whole number has to appear as 1.0 in the CSS, in the form decimalText gives it.
    t.cardOpacity = 1;
    EXPECT_TRUE(upload(t).contains(QStringLiteral("background: rgba(255, 255, 255, 1.0); box-shadow: 0 10px 30px "
                                                  "rgba(0,0,0,0.3);")));

    t = {};
    // The heading can show a gradient because its background is clipped to the letters. The footer
    // and the back button take a single colour, so they get the first one, #aa0000.
    t.textGradient = ThemeGradient{argb(0xFFAA0000), argb(0xFF00BB00)};
    t.buttonGradient = ThemeGradient{argb(0xFF0000CC), argb(0xFF000011)};
    const QString page = upload(t);
    EXPECT_TRUE(page.contains(QStringLiteral("h3 { margin: 0 0 10px 0; font-weight: 700; font-size: 24px; "
                                             "background: linear-gradient(135deg, #aa0000, #00bb00); "
                                             "-webkit-background-clip: text;")));
    EXPECT_TRUE(page.contains(QStringLiteral(".footer { margin-top: 25px; display: flex; justify-content: center; "
                                             "align-items: center; gap: 8px; font-size: 12px; color: #aa0000;")));
    EXPECT_TRUE(page.contains(QStringLiteral(".btn-back { background: none; border: none; margin-top: 15px; "
                                             "cursor: pointer; color: #aa0000;")));
    EXPECT_TRUE(page.contains(QStringLiteral("background: linear-gradient(135deg, #0000cc, #000011);")));
    const QString status = HotspotThemeHtml::status(t, QStringLiteral("1"), true);
    EXPECT_FALSE(status.contains(QStringLiteral("#0000cc"))) << "the other pages ignore the gradients";
    EXPECT_FALSE(status.contains(QStringLiteral("#aa0000")));
    // The status page keeps the default button colour and its darker form, #007bff to #0062cc, the
    // same pair as in the darker check above.
    EXPECT_TRUE(status.contains(QStringLiteral("linear-gradient(135deg, #007bff, #0062cc)")));

    t = {};
    // White text gets a dark shadow, and the default text colour gets none. The search stops
    // before the shadow's colour in the second check so that no variant of it can slip through.
    t.textColor = argb(0xFFFFFFFF);
    EXPECT_TRUE(upload(t).contains(QStringLiteral("text-shadow: 0 2px 4px rgba(0,0,0,0.8);")));
    EXPECT_FALSE(upload(HotspotThemeConfig{}).contains(QStringLiteral("text-shadow: 0 2px 4px")));
}

TEST(ThemeLoginPage, ButtonStyles) {
    HotspotThemeConfig t;
    // This style draws only an outline, so the button colour moves to the border and the label
    // while the fill is transparent.
    t.buttonStyle = QStringLiteral("Transparent");
    const QString clear = upload(t);
    EXPECT_TRUE(clear.contains(QStringLiteral(".option-btn, .btn-login { width: 100%; height: 50px; border: 2px solid "
                                              "#007bff; color: #007bff !important; border-radius: 50px;")));
    EXPECT_TRUE(clear.contains(QStringLiteral("background: transparent; color: #007bff; box-shadow: none;")));
    // The taper is a horizontal stretch by 1.3, applied to buttons and input fields alike so that
    // they still line up. A field of 200px is drawn 260px wide. The shadow is the button colour
    // #007bff written as rgba, where 7b is 123.
    t.buttonStyle = QStringLiteral("Tapered");
    const QString tapered = upload(t);
    EXPECT_TRUE(tapered.contains(QStringLiteral(".option-buttons { display: flex; flex-direction: column; gap: 12px; "
                                                "align-items: center; }")));
    EXPECT_TRUE(tapered.contains(QStringLiteral("box-shadow: 0 4px 15px rgba(0, 123, 255, 0.4); transform: scale(1.3, "
                                                "1); }")));
    EXPECT_TRUE(tapered.contains(QStringLiteral(".form-control { width: 200px; transform: scale(1.3, 1); height: "
                                                "50px;")));
    EXPECT_TRUE(tapered.contains(QStringLiteral("margin: 0 auto 15px auto;")));
    t.buttonStyle = QStringLiteral("Glass");
    // This gradient stays set for the two styles after it as well, because the same config is used
    // to the end of the test.
    t.buttonGradient = ThemeGradient{argb(0xFF0000CC), argb(0xFF000011)};
    const QString glass = upload(t);
    EXPECT_TRUE(glass.contains(QStringLiteral("background: rgba(0, 123, 255, 0.5); backdrop-filter: blur(8px);")));
    EXPECT_FALSE(glass.contains(QStringLiteral("#0000cc"))) << "glass ignores the button gradient";
    EXPECT_TRUE(glass.contains(QStringLiteral(".form-control::placeholder { color: #343a40;")));
    t.buttonStyle = QStringLiteral("Full Strip");
    // The negative margin pulls the strip from its centred parent to the screen edge. On a 1000px
    // screen with a 400px parent, the parent starts at 300px, and -500px + 200px moves the strip
    // back by exactly those 300px.
    EXPECT_TRUE(upload(t).contains(QStringLiteral("width: 100vw; margin-left: calc(-50vw + 50%);")));
    t.buttonStyle = QStringLiteral("Block");
    EXPECT_TRUE(upload(t).contains(QStringLiteral("border-radius: 4px; padding: 14px 0;")));
}

TEST(ThemeLoginPage, PreviewDropsRouterTextButKeepsTheScript) {
    const QString page = preview(HotspotThemeConfig{});
    EXPECT_FALSE(page.contains(QStringLiteral("alert-danger\">"))) << "the error block is gone";
    // The search covers only what a customer reads, because the page's script keeps its variables,
    // as the last check of this test shows. The message prints the remaining text when it fails.
    EXPECT_FALSE(visibleText(page).contains(QStringLiteral("$("))) << visibleText(page).toStdString();
    EXPECT_FALSE(page.contains(QStringLiteral("logged-in"))) << "no redirect in a preview";
    EXPECT_FALSE(page.contains(QStringLiteral("name=\"sendin\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("var qmMac = \"$(mac)\";"))) << "the script keeps its variables";
}

TEST(PortalLoginScript, CompactedWithTheMode) {
    const QString s = portalLoginScript(QStringLiteral("code"));
    // The MD5 library has to load first, since the inline script calls hexMD5 from it.
    EXPECT_TRUE(s.startsWith(QStringLiteral("<script src=\"/md5.js\"></script>\n<script>\n")));
    EXPECT_TRUE(s.endsWith(QStringLiteral("</script>\n")));
    EXPECT_TRUE(s.contains(QStringLiteral("\nvar defaultMode = \"code\";\n")));
    // Compacting leaves no indentation, trailing spaces, blank lines or whole-line comments. Empty
    // parts are skipped by the split, so blank lines are checked separately after the loop.
    for (const QString& line : s.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        EXPECT_EQ(line, line.trimmed());
        EXPECT_FALSE(line.startsWith(QLatin1String("//"))) << line.toStdString();
    }
    EXPECT_FALSE(s.contains(QStringLiteral("\n\n")));
    // The password is hashed between the challenge id and the challenge, which is the order CHAP
    // uses. The router fills in both variables when it serves the page.
    EXPECT_TRUE(s.contains(QStringLiteral("hexMD5('$(chap-id)' + pass + '$(chap-challenge)')")));
    // The doubled backslash searches for the escape sequence as written in the script, which the
    // browser decodes later. The Burmese text two checks further down stands in the script as real
    // characters, so both forms have to survive compacting.
    EXPECT_TRUE(s.contains(QStringLiteral("\"Connecting...<br>\\u1001\\u103B")));
    EXPECT_TRUE(s.contains(QStringLiteral("Please try again.|\\u1011\\u1015")));
    EXPECT_TRUE(s.contains(QStringLiteral("ကုဒ်မှား ၁၀ ကြိမ် ရိုက်ခဲ့သဖြင့် ")));
    EXPECT_TRUE(portalLoginScript(QString()).contains(QStringLiteral("var defaultMode = \"\";")));
    // A mode that contains quotes reads as no mode, so it cannot end the script's string early and
    // add code of its own.
    EXPECT_TRUE(
        portalLoginScript(QStringLiteral("x\";alert(1);\"")).contains(QStringLiteral("var defaultMode = \"\";")));
    // Of the four input lines, the blank one and the one that starts with a comment are dropped. A
    // comment that follows code stays, so the compactor only looks at how a line begins and does
    // not have to tell a comment from two slashes inside a string.
    EXPECT_EQ(compactScript(QStringLiteral("  a  \n\n   // note\n b // kept\n")), QStringLiteral("a\nb // kept\n"));
}

TEST(DefaultLoginPage, FixedLookAndTheSameTextEachTime) {
    const QString page = DefaultThemeBuilder::generateLoginHtml();
    // Built twice and compared, because a time stamp or a random value in the page would make two
    // equal pages look different.
    EXPECT_EQ(page, DefaultThemeBuilder::generateLoginHtml());
    EXPECT_TRUE(page.contains(DefaultThemeBuilder::defaultStyle() + QStringLiteral("</head>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<title>Wifi Shop</title>")));
    EXPECT_TRUE(page.contains(QStringLiteral("id=\"btnCode\">Login with Code")));
    EXPECT_TRUE(page.contains(QStringLiteral("id=\"btnAccount\">Login with Account")));
    // The empty mode goes with the two chooser buttons checked above, as on a themed page with the
    // mode both.
    EXPECT_TRUE(page.contains(QStringLiteral("var defaultMode = \"\";")));
    EXPECT_FALSE(page.contains(QStringLiteral("business-logo\" src")));
    EXPECT_FALSE(page.contains(QStringLiteral("id=\"qmPrices\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("content=\"0; url=$(link-status)\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("name=\"sendin\"")));
    EXPECT_FALSE(page.contains(QStringLiteral("{{")));
    const QString style = DefaultThemeBuilder::defaultStyle();
    EXPECT_TRUE(style.contains(QStringLiteral("height: 100vh;")));
    EXPECT_FALSE(style.contains(QStringLiteral("min-height")));
    // The default style writes its colours in capitals, while the theme pages write them in lower
    // case. A search for one form does not find the other.
    EXPECT_TRUE(style.contains(QStringLiteral("linear-gradient(135deg, #007BFF, #0062CC)")));
    EXPECT_FALSE(style.contains(QStringLiteral("qm-prices")));
}

TEST(ResultPages, FramesTitlesAndButtons) {
    HotspotThemeConfig t;
    // The logo is switched on for all four pages, so the one false entry in the table shows that
    // the error page leaves it out by itself.
    t.showBusinessLogo = true;
    t.businessLogoBytes = QByteArray("PNG");
    struct Case {
        QString page;
        const char* title;
        const char* heading;
        const char* button;
        bool logo;
    };
    const QString v = QStringLiteral("77");
    for (const Case& c :
         {Case{HotspotThemeHtml::status(t, v, true), "Status", "Status: Connected", "btn-refresh", true},
          Case{HotspotThemeHtml::alogin(t, v, true), "Connected", "Connected!", "btn-status", true},
          Case{HotspotThemeHtml::logout(t, v, true), "Logged Out", "Logged Out", "btn-login", true},
          Case{HotspotThemeHtml::error(t, v, true), "Error", "Oops!", "btn-try", false}}) {
        EXPECT_TRUE(c.page.startsWith(QStringLiteral("<!DOCTYPE html>"))) << c.title;
        EXPECT_TRUE(c.page.contains(QStringLiteral("<title>%1</title>").arg(QString::fromLatin1(c.title))));
        EXPECT_TRUE(c.page.contains(QStringLiteral("<h3>%1</h3>").arg(QString::fromLatin1(c.heading))));
        EXPECT_TRUE(c.page.contains(QStringLiteral("class=\"%1\"").arg(QString::fromLatin1(c.button)))) << c.title;
        EXPECT_EQ(c.page.contains(QStringLiteral("img/business_logo.png?v=77")), c.logo) << c.title;
        EXPECT_TRUE(c.page.contains(QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, "
                                                   "initial-scale=1.0\">")));
    }
    const QString status = HotspotThemeHtml::status(t, v, true);
    for (const char* id : {"qmRowNative", "qmRowUp", "qmRowLeft", "qmRowUsed", "qmRowExp", "qmBar", "qmBarFill",
                           "qmStamp", "qmRefreshBtn"})
        EXPECT_TRUE(status.contains(QStringLiteral("id=\"%1\"").arg(QString::fromLatin1(id)))) << id;
    // The status page reloads itself every 60 seconds.
    EXPECT_TRUE(status.contains(QStringLiteral("<meta http-equiv=\"refresh\" content=\"60\">")));
    EXPECT_TRUE(status.contains(QStringLiteral("onSubmit=\"return qmConfirmLogout() && openLogout()\"")));
    // The greeting for trial users is inside a router conditional, so a stripped page must not
    // contain it. The preview check further down looks for that.
    EXPECT_TRUE(status.contains(QStringLiteral("$(if login-by == 'trial')<p class=\"welcome\">Hi, Trial User!</p>")));
    EXPECT_TRUE(status.contains(QStringLiteral("qm-$(ip).txt")));
    const QString connected = HotspotThemeHtml::alogin(t, v, true);
    // The redirect to the page the customer first asked for is written only when the router knows
    // that address, and it waits two seconds so that the message can be read.
    EXPECT_TRUE(connected.contains(QStringLiteral("$(if link-orig)\n<meta http-equiv=\"refresh\" content=\"2; "
                                                  "url=$(link-orig)\">\n$(endif)")));
    EXPECT_TRUE(connected.contains(QStringLiteral("onclick=\"window.location='$(link-status)'\">Check Status<")));
    EXPECT_TRUE(HotspotThemeHtml::logout(t, v, true).contains(QStringLiteral("value=\"Log in Again\"")));
    const QString error = HotspotThemeHtml::error(t, v, true);
    EXPECT_TRUE(error.contains(QStringLiteral("<div class=\"alert\">$(error)</div>")));
    EXPECT_TRUE(error.contains(QStringLiteral("onclick=\"history.back()\">Try Again<")));

    // Leaving out the last argument gives the preview form. Here the strip runs over the whole
    // page, scripts included, so no variable may remain anywhere. The login preview differs in
    // that its script keeps them.
    const QString previewStatus = HotspotThemeHtml::stripRouterVariables(HotspotThemeHtml::status(t, v));
    EXPECT_FALSE(previewStatus.contains(QStringLiteral("$(")));
    EXPECT_FALSE(previewStatus.contains(QStringLiteral("Hi, ")));
    EXPECT_FALSE(previewStatus.contains(QStringLiteral("id=\"qmRowNative\""))) << "the router's own Time Left row";
    EXPECT_TRUE(previewStatus.contains(QStringLiteral("src=\"data:image/png;base64,UE5H\"")));
    // The file name qm-$(ip).txt loses its variable and becomes qm-.txt.
    EXPECT_TRUE(previewStatus.contains(QStringLiteral("\"qm-.txt\""))) << "the information file is not found";
}

TEST(ThemeLook, FingerprintsAndShopTexts) {
    HotspotThemeConfig t;
    t.shopName = QStringLiteral("Tea House");
    t.description = QStringLiteral("Fresh");
    const QString a = upload(t);
    // Same config, but with version 999 instead of 123.
    const QString b = HotspotThemeHtml::login(t, QStringLiteral("999"), true, QString(), templateText());
    EXPECT_EQ(themeLookFingerprint(a), themeLookFingerprint(b)) << "only the ?v= numbers differ";
    QString commented = a;
    // The comment has to go in before the line ends change, because the search text ends in a
    // plain line feed that would no longer match afterwards. Together the two edits show that
    // style comments and Windows line ends do not count as a different look.
    commented.replace(QStringLiteral("<style>\n"), QStringLiteral("<style>\n/* a note\n over lines */\n"));
    commented.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    EXPECT_EQ(themeLookFingerprint(commented), themeLookFingerprint(a));

    HotspotThemeConfig other = t;
    other.shopName = QStringLiteral("Coffee");
    other.description = QStringLiteral("Hot");
    const QString c = upload(other);
    EXPECT_NE(themeLookFingerprint(c), themeLookFingerprint(a));
    // The full fingerprint tells the two shops apart, but without the shop texts they have the
    // same look. This separates a renamed shop from a changed design.
    EXPECT_EQ(themeLookWithoutShopText(c), themeLookWithoutShopText(a));
    other.buttonColor = QColor::fromRgba(0xFF28A745);
    EXPECT_NE(themeLookWithoutShopText(upload(other)), themeLookWithoutShopText(a));
    // Starting again from t puts the shop texts and the button colour back, so the login mode is
    // the only difference left.
    other = t;
    other.loginMode = QStringLiteral("voucher");
    EXPECT_NE(themeLookWithoutShopText(upload(other)), themeLookWithoutShopText(a)) << "mode and chooser count";
    // The fingerprint is made of sections joined by a line with two dashes. The mode is empty here
    // because the chooser is shown.
    EXPECT_TRUE(themeLookFingerprint(a).contains(QStringLiteral("\n--\nmode: chooser:true\n--\nbusiness-logo:false"
                                                                "\n--\nbg:false")));
    // A page with none of the expected parts still gives every section. The first four are empty,
    // and a question mark shows that no mode was found, which differs from a mode that is present
    // but empty.
    EXPECT_TRUE(
        themeLookFingerprint(QStringLiteral("<p>")).startsWith(QStringLiteral("\n--\n\n--\n\n--\n\n--\nmode:? ")));

    EXPECT_EQ(themeShopNameOf(a), QStringLiteral("Tea House"));
    // A missing name is reported as no value, while a missing description simply reads as empty
    // text.
    EXPECT_EQ(themeShopNameOf(QStringLiteral("<title>x")), std::nullopt);
    EXPECT_EQ(themeShopDescOf(a), QStringLiteral("Fresh"));
    EXPECT_EQ(themeShopDescOf(QStringLiteral("<p>")), QString());
}

TEST(ThemeLook, LookFileAndMarkers) {
    HotspotThemeConfig t;
    t.backgroundGradient = ThemeGradient{argb(0xFF112233), argb(0xFF445566)};
    t.priceRows = {{QStringLiteral("1 Hour"), QStringLiteral("500 Ks")}};
    QJsonObject entry = themeLookEntryOf(t);
    // Picture bytes do not belong in the look file. This entry is added by hand to prove that they
    // are left out and that only sizes are written.
    entry.insert(QStringLiteral("bgBytes"), QStringLiteral("xx"));
    // The milliseconds and the UTC zone both have to show up in the applied time, which ends in
    // 30.123Z.
    const QDateTime when(QDate(2025, 1, 31), QTime(10, 20, 30, 123), Qt::UTC);
    // The background has a size of 2048 and the logo has none, which is written as null rather
    // than left out.
    const QByteArray look = themeLookBytes(entry, when, 2048, std::nullopt);
    EXPECT_TRUE(look.contains("\"bgGradient\":[\"#112233\",\"#445566\"]"));
    EXPECT_TRUE(look.contains("\"priceRows\":[{\"label\":\"1 Hour\",\"price\":\"500 Ks\"}]"));
    EXPECT_TRUE(look.contains("\"bgSize\":2048,"));
    EXPECT_TRUE(look.contains("\"logoSize\":null"));
    EXPECT_TRUE(look.contains("\"textGradient\":null"));
    EXPECT_FALSE(look.contains("bgBytes"));
    // The file is compact JSON with its keys in alphabetical order. The same content therefore
    // always gives the same bytes, which the look hash depends on.
    EXPECT_TRUE(look.startsWith("{\"applied\":\"2025-01-31T10:20:30.123Z\",\"bgColor\""));
    const auto back = themeLookEntry(look);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value(QStringLiteral("theme")).toString(), QStringLiteral("qm-theme-v1"));
    // Valid JSON that is not an object is refused, and so is an object that holds a byte that is
    // not valid UTF-8.
    EXPECT_FALSE(themeLookEntry("[1,2]"));
    EXPECT_FALSE(themeLookEntry("{\"a\":\"\xff\"}"));
    // The hash is SHA-1 in lower-case hex, shown by its well-known result for abc.
    EXPECT_EQ(themeLookHash("abc"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));

    // The marker carries the hash of the look file, so the first case below is a round trip
    // through writing and reading.
    const QString marker = themeMarkerBody(when, themeLookHash(look));
    struct Case {
        std::optional<QString> text;
        std::optional<QString> status;
        std::optional<QString> theme;
        std::optional<QString> lookHash;
        bool current;
    };
    const QString v4 = QStringLiteral("qm-status-v4");
    const QString v1 = QStringLiteral("qm-theme-v1");
    // Only the first word of a line counts, so the look hash is abc and the text after the space
    // is ignored. The second marker has no theme line and still reads as theme v1. The third has
    // the current status version but an older theme, which is enough to make it out of date. Blank
    // text gives the same results as no marker at all.
    for (const Case& c : {Case{marker, v4, v1, themeLookHash(look), true},
                          Case{QStringLiteral("  qm-status-v4 \nlook=abc def\n"), v4, v1, QStringLiteral("abc"), true},
                          Case{QStringLiteral("qm-status-v4\ntheme=qm-theme-v0\n"), v4, QStringLiteral("qm-theme-v0"),
                               std::nullopt, false},
                          Case{QStringLiteral("qm-status-default x"), QStringLiteral("qm-status-default"), std::nullopt,
                               std::nullopt, false},
                          Case{QStringLiteral("   "), std::nullopt, std::nullopt, std::nullopt, false},
                          Case{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}}) {
        const std::string name = c.text.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(statusVersionFromMarker(c.text), c.status) << name;
        // This function takes plain text and not an optional, so the case without a marker is left
        // out here.
        if (c.text) {
            EXPECT_EQ(themeVersionFromMarker(*c.text), c.theme) << name;
        }
        EXPECT_EQ(themeLookFromMarker(c.text), c.lookHash) << name;
        EXPECT_EQ(themeMarkerIsCurrent(c.text), c.current) << name;
    }
}

} // namespace hotspot_pages_tests
} // namespace qm
