/*
 * Builds and reads the texts that describe a hotspot theme, and the default pages. A configuration
 * becomes a look entry, the entry becomes the bytes of the look file, and the hash of those bytes
 * goes into a small text marker; the marker readers take that text apart again. A second group of
 * functions works from a login page itself, cutting out the parts that decide its look, its shop
 * name and its description. The page builders fill a template held in the compiled-in resources,
 * which are registered on the first asset read. The functions here keep no state between calls
 * apart from that registration and some fixed patterns.
 */
#include "features/hotspot_theme/api/default_theme.h"

#include "core/utils/app_exception.h"
#include "features/hotspot_theme/model/hotspot_theme_html.h"
#include "features/hotspot_theme/model/portal_login_script.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

// Resources of a static library are registered by hand.
static void qmInitThemeResources() { Q_INIT_RESOURCE(quillmeade_theme); }

namespace qm::default_theme_detail {
namespace {

// The login style block of the default look, as a fixed text.
const char* const kDefaultStyle = R"CSS(<style>
* { box-sizing: border-box; }
body { font-family: "Poppins", sans-serif; font-style: normal; height: 100vh; margin: 0; display: flex; flex-direction: row; align-items: center; justify-content: center; overflow: hidden; background: linear-gradient(135deg, #FFFFFF, rgba(255, 255, 255, 0.8)); background-attachment: fixed; }
.login-box { margin-bottom: 15vh; background: transparent; box-shadow: none; padding: 40px 30px; border-radius: 25px; width: 90%; max-width: 400px; text-align: center; animation: fadeIn 0.5s; }
@keyframes fadeIn { from { opacity: 0; transform: translateY(15px); } to { opacity: 1; transform: translateY(0); } }
h3 { margin: 0 0 10px 0; font-weight: 700; font-size: 24px; color: #343A40; text-shadow: none; font-style: normal; }
.login-desc { margin-bottom: 25px; font-size: 14px; color: #343A40; text-shadow: none; opacity: 0.9; font-style: normal; }
button, input, .option-btn, .btn-login, .form-control { font-family: "Poppins", sans-serif; font-style: normal; }
.business-logo { width: 80px; height: 80px; border-radius: 50%; object-fit: cover; margin-bottom: 15px; border: 2px solid rgba(255,255,255,0.2); }
.option-buttons { display: flex; flex-direction: column; gap: 12px; }
.option-btn, .btn-login { width: 100%; height: 50px; border: none; border-radius: 50px; padding: 14px 0; font-size: 16px; font-weight: 600; cursor: pointer; background: linear-gradient(135deg, #007BFF, #0062CC); color: white; box-shadow: 0 4px 15px rgba(0, 123, 255, 0.4); }
.form-control { width: 100%; height: 50px; font-size: 16px; padding: 0 20px; margin-bottom: 15px; text-align: center; outline: none; border-radius: 50px; background: rgba(255,255,255,0.9); border: 1px solid #ddd; box-shadow: inset 0 2px 4px rgba(0,0,0,0.05); color: #333; }
.form-control::placeholder { color: #999; opacity: 0.7; }
.btn-back { background: none; border: none; margin-top: 15px; cursor: pointer; color: #343A40; text-shadow: none; }
.footer { margin-top: 25px; display: flex; justify-content: center; align-items: center; gap: 8px; font-size: 12px; color: #343A40; text-shadow: none; opacity: 0.8; }
.footer img { width: 20px; height: 20px; object-fit: contain; }
.alert { padding: 10px; margin-bottom: 15px; border-radius: 10px; font-size: 13px; text-align: center; }
.alert-danger { background: #f8d7da !important; color: #721c24 !important; border: 1px solid #f5c6cb !important; text-shadow: none !important; font-style: normal !important; }
</style>
)CSS";

// Search texts for the shop's description and the price block. The first is a whole tag; the
// second stops before the closing quote, so a block with further class names is found too. Their
// lengths, 24 and 21, are written out as skip values in lookParts and must change with them.
const char* const kDescOpen = "<div class=\"login-desc\">";
const char* const kPricesOpen = "<div class=\"qm-prices";

// A missing gradient becomes null rather than an absent key, so "no gradient" stays distinct from
// a list of colours.
QJsonValue gradientJson(const std::optional<ThemeGradient>& g) {
    if (!g) return QJsonValue::Null;
    QJsonArray a;
    for (const QColor& c : *g) a.append(HotspotThemeConfig::hex(c));
    return a;
}

// The text from `open` (included) up to the next `close`, looked for from
// `skip` characters after its start; empty when either is missing.
QString pieceOf(const QString& html, const QString& open, const QString& close, qsizetype skip) {
    // For "<title>Shop</title>" with a skip of 7, the start is 0 and the end 11, which gives
    // "<title>Shop": the opening text stays in, the closing one does not. The skip starts the
    // second search behind the opening tag.
    const qsizetype at = html.indexOf(open);
    if (at < 0) return {};
    const qsizetype end = html.indexOf(close, at + skip);
    if (end < 0) return {};
    return html.mid(at, end - at);
}

QString squash(QString piece) {
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    piece.remove(comment);
    piece.replace(blanks, QStringLiteral(" "));
    return piece.trimmed();
}

// Reduces a page to a text that can be compared with that of another page. The result has seven
// parts with the shop's texts and five without, so compare only results made with the same flag. A
// piece that is not found still adds an empty part, which keeps the later ones in place.
QString lookParts(QString html, bool withShopText) {
    static const QRegularExpression versions(QStringLiteral("\\?v=\\d+"));
    static const QRegularExpression mode(QStringLiteral("var defaultMode = \"([^\"]*)\""));
    html.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Picture stamps such as "img/bg.jpg?v=17" lose their "?v=17", so two pages that differ only
    // in these numbers give the same text.
    html.remove(versions);
    QStringList parts;
    if (withShopText) parts << squash(pieceOf(html, QStringLiteral("<title>"), QStringLiteral("</title>"), 7));
    // Only the first plain style block counts; rules in a later block do not show in the result.
    parts << squash(pieceOf(html, QStringLiteral("<style>"), QStringLiteral("</style>"), 7));
    if (withShopText) parts << squash(pieceOf(html, QString::fromLatin1(kDescOpen), QStringLiteral("</div>"), 24));
    // The price piece runs from the block's start to the next script tag, not to a closing div, so
    // nested divs inside the block cannot cut it short. With no script after it the part is empty.
    parts << squash(pieceOf(html, QString::fromLatin1(kPricesOpen), QStringLiteral("<script"), 21));
    const QRegularExpressionMatch m = mode.match(html);
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // A page without the mode line gives "mode:?", while one whose mode is empty gives "mode:", so
    // the two cases do not compare as equal.
    parts << QStringLiteral("mode:") + (m.hasMatch() ? m.captured(1) : QStringLiteral("?")) +
                 QStringLiteral(" chooser:") + flag(html.contains(QLatin1String("id=\"btnCode\"")));
    parts << QStringLiteral("business-logo:") + flag(html.contains(QLatin1String("img/business_logo.png")));
    parts << QStringLiteral("bg:") + flag(html.contains(QLatin1String("img/bg.jpg")));
    return parts.join(QStringLiteral("\n--\n"));
}

// The value of the first line starting with `key`, up to the first blank.
std::optional<QString> markerValue(const QString& text, const QString& key) {
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(key)) continue;
        const QString rest = line.mid(key.size());
        // The line is already trimmed, so this cuts only at a blank inside the rest: "theme=a b"
        // gives "a". A key with nothing after it gives an empty string, not none, and ends the
        // search.
        const qsizetype blank = rest.indexOf(QRegularExpression(QStringLiteral("\\s")));
        return blank < 0 ? rest : rest.left(blank);
    }
    return std::nullopt;
}

} // namespace
} // namespace qm::default_theme_detail

namespace qm {

QString themeColorText(const QColor& c) { return HotspotThemeConfig::hex(c); }

// Converts to UTC before formatting, since the "Z" is added as plain text: 14:30 at two hours
// ahead of UTC is written as 12:30 with "Z".
QString themeAppliedText(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// Holds the settings only. The upload time, the theme version and the picture sizes are added by
// themeLookBytes, so the entry for one configuration is the same whenever it is built.
QJsonObject themeLookEntryOf(const HotspotThemeConfig& c) {
    QJsonObject e;
    e.insert(QStringLiteral("isCustom"), true);
    e.insert(QStringLiteral("name"), QString());
    e.insert(QStringLiteral("shopName"), c.shopName);
    e.insert(QStringLiteral("desc"), c.description);
    e.insert(QStringLiteral("fontFamily"), c.fontFamily);
    e.insert(QStringLiteral("fontSize"), c.fontSize);
    e.insert(QStringLiteral("isItalic"), c.isItalic);
    e.insert(QStringLiteral("loginMode"), c.loginMode);
    e.insert(QStringLiteral("buttonStyle"), c.buttonStyle);
    e.insert(QStringLiteral("bgColor"), themeColorText(c.backgroundColor));
    e.insert(QStringLiteral("textColor"), themeColorText(c.textColor));
    e.insert(QStringLiteral("buttonColor"), themeColorText(c.buttonColor));
    e.insert(QStringLiteral("bgGradient"), default_theme_detail::gradientJson(c.backgroundGradient));
    e.insert(QStringLiteral("textGradient"), default_theme_detail::gradientJson(c.textGradient));
    e.insert(QStringLiteral("buttonGradient"), default_theme_detail::gradientJson(c.buttonGradient));
    e.insert(QStringLiteral("cardOpacity"), c.cardOpacity);
    e.insert(QStringLiteral("showCard"), c.showCard);
    e.insert(QStringLiteral("bgFit"), c.backgroundFitMode);
    e.insert(QStringLiteral("showPriceList"), c.showPriceList);
    e.insert(QStringLiteral("priceListTitle"), c.priceListTitle);
    QJsonArray rows;
    for (const PriceRow& r : c.priceRows)
        rows.append(QJsonObject{{QStringLiteral("label"), r.label}, {QStringLiteral("price"), r.price}});
    e.insert(QStringLiteral("priceRows"), rows);
    return e;
}

// Works on a copy of the entry. The insertions overwrite keys already there, so an entry read back
// from an earlier look file can be passed in again and gets fresh values.
QByteArray themeLookBytes(const QJsonObject& entry, const QDateTime& time, std::optional<qint64> backgroundSize,
                          std::optional<qint64> logoSize) {
    QJsonObject o = entry;
    // Picture contents are kept out of the look file; only their sizes are recorded below.
    for (const char* k : {"bgBytes", "logoBytes", "bgBase64", "logoBase64"}) o.remove(QLatin1String(k));
    o.insert(QStringLiteral("theme"), QLatin1String(kThemeVersion));
    o.insert(QStringLiteral("applied"), themeAppliedText(time));
    // A size that was not given is written as null, so both size keys are present in every look
    // file. Sizes go in as doubles, which are exact up to 2^53.
    o.insert(QStringLiteral("bgSize"),
             backgroundSize ? QJsonValue(static_cast<double>(*backgroundSize)) : QJsonValue());
    o.insert(QStringLiteral("logoSize"), logoSize ? QJsonValue(static_cast<double>(*logoSize)) : QJsonValue());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Hashes the bytes exactly as given. They include the upload time, so the same look written at two
// different times has two hashes; hash the very bytes that are stored, not a newly built copy with
// another time.
QString themeLookHash(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

std::optional<QJsonObject> themeLookEntry(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Empty input fails to parse and gives none, as does valid JSON whose root is an array.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// The status version must stay the first word, because statusVersionFromMarker reads it by
// position. The other values are found by their key at the start of a line, so their order is
// free, but a value must not contain blanks or it is cut when read.
QString themeMarkerBody(const QDateTime& time, const QString& lookHash) {
    return QLatin1String(kStatusMarkerVersion) + QStringLiteral("\ntheme=") + QLatin1String(kThemeVersion) +
           QStringLiteral("\napplied=") + themeAppliedText(time) + QStringLiteral("\nlook=") + lookHash +
           QLatin1Char('\n');
}

// Takes the first word of the text: "qm-status-v4" followed by a "theme=" line gives
// "qm-status-v4". Missing text and text of blanks alone both give none.
std::optional<QString> statusVersionFromMarker(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    static const QRegularExpression blank(QStringLiteral("\\s"));
    const qsizetype end = t.indexOf(blank);
    return end < 0 ? t : t.left(end);
}

std::optional<QString> themeVersionFromMarker(const QString& text) {
    // A "theme=" line decides, even with an empty value. Without one, a marker bearing the current
    // status version counts as the current theme, so changing either version constant also changes
    // how such markers are read.
    if (auto v = default_theme_detail::markerValue(text, QStringLiteral("theme="))) return v;
    if (statusVersionFromMarker(text) == QLatin1String(kStatusMarkerVersion)) return QString::fromLatin1(kThemeVersion);
    return std::nullopt;
}

std::optional<QString> themeLookFromMarker(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return default_theme_detail::markerValue(*text, QStringLiteral("look="));
}

// Both versions must match. The look hash is not compared, so a current marker says nothing about
// which look is installed.
bool themeMarkerIsCurrent(const std::optional<QString>& text) {
    return text && statusVersionFromMarker(text) == QLatin1String(kStatusMarkerVersion) &&
           themeVersionFromMarker(*text) == QLatin1String(kThemeVersion);
}

QString themeLookFingerprint(const QString& html) { return default_theme_detail::lookParts(html, true); }

QString themeLookWithoutShopText(const QString& html) { return default_theme_detail::lookParts(html, false); }

// None means the page has no complete title element; an empty title gives an empty string. Callers
// can tell the two apart here, unlike with themeShopDescOf.
std::optional<QString> themeShopNameOf(const QString& html) {
    const qsizetype at = html.indexOf(QLatin1String("<title>"));
    if (at < 0) return std::nullopt;
    const qsizetype end = html.indexOf(QLatin1String("</title>"), at + 7);
    if (end < 0) return std::nullopt;
    return html.mid(at + 7, end - at - 7).trimmed();
}

QString themeShopDescOf(const QString& html) {
    const QString open = QString::fromLatin1(default_theme_detail::kDescOpen);
    const qsizetype at = html.indexOf(open);
    if (at < 0) return {};
    const qsizetype end = html.indexOf(QLatin1String("</div>"), at + open.size());
    if (end < 0) return {};
    // Ends at the first closing div, so the description is expected to hold no div of its own. The
    // text comes back as it stands in the page, with HTML entities not decoded.
    return html.mid(at + open.size(), end - at - open.size()).trimmed();
}

HotspotThemeAssets HotspotThemeAssets::load() {
    const QByteArray page = DefaultThemeBuilder::asset(QStringLiteral("login.html"));
    // asset returns the same empty bytes for a missing and for an empty file, so both end in the
    // exception. The logo below is optional and merely leaves its field empty.
    if (page.isEmpty())
        throw AppException(QStringLiteral("The login template could not be read."), FailureKind::notFound);
    HotspotThemeAssets a;
    a.loginTemplate = QString::fromUtf8(page);
    const QByteArray logo = DefaultThemeBuilder::asset(QStringLiteral("img/logo.png"));
    if (!logo.isEmpty())
        a.logoDataUri = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(logo.toBase64());
    return a;
}

QByteArray DefaultThemeBuilder::asset(const QString& name) {
    // The static local makes the registration run once, before the first resource is opened, even
    // when several threads call at the same time. Read theme files through this method, or the
    // path may not be registered yet.
    static const bool registered = (qmInitThemeResources(), true);
    (void)registered;
    QFile f(QStringLiteral(":/quillmeade-theme/") + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString DefaultThemeBuilder::defaultStyle() { return QString::fromUtf8(default_theme_detail::kDefaultStyle); }

QString DefaultThemeBuilder::generateLoginHtml() {
    QString html = HotspotThemeAssets::load().loginTemplate;
    html.remove(QStringLiteral("background-size: cover;"));
    const QString script = portalLoginScript(QString()) + HotspotThemeHtml::chapForm();
    // Placed at the end of the head, the default rules come after any style already there and win
    // where selectors weigh the same. A template without a closing head tag gets the block at its
    // very start.
    if (html.contains(QLatin1String("</head>")))
        html.replace(QStringLiteral("</head>"), defaultStyle() + QStringLiteral("</head>"));
    else
        html.prepend(defaultStyle());
    html = HotspotThemeHtml::finishLoginPage(html, script, true);
    // The placeholders are filled after finishLoginPage, so this also reaches those in text which
    // that call adds.
    html.replace(QStringLiteral("{{SHOP_NAME}}"), QStringLiteral("Wifi Shop"));
    html.replace(QStringLiteral("{{SHOP_DESC}}"), QString());
    // Both login ways are offered and no default mode is set. The id "btnCode" is what lookParts
    // looks for to report a chooser, so rename it in both places.
    html.replace(QStringLiteral("{{LOGIN_MODE_BUTTONS}}"),
                 QStringLiteral("<button type=\"button\" class=\"option-btn\" id=\"btnCode\">Login with Code</button>"
                                "<button type=\"button\" class=\"option-btn\" id=\"btnAccount\">Login with "
                                "Account</button>"));
    html.replace(QStringLiteral("{{DEFAULT_MODE}}"), QString());
    html.replace(QStringLiteral("{{QUILLMEADE_LOGO}}"), QStringLiteral("img/qm-logo.png"));
    html.replace(QStringLiteral("{{BUSINESS_LOGO}}"), QString());
    html.replace(QStringLiteral("{{HEADER_SIZE}}"), QStringLiteral("24px"));
    html.replace(QStringLiteral("{{DESC_SIZE}}"), QStringLiteral("14px"));
    html.replace(QStringLiteral("{{PRICE_LIST}}"), QString());
    return html;
}

// The one page here that takes the caller's configuration and stamp; the three below use a
// default-constructed configuration and an empty stamp, so a shop's own settings do not reach
// them.
QString DefaultThemeBuilder::statusHtml(const HotspotThemeConfig& c, const QString& stamp) {
    return HotspotThemeHtml::status(c, stamp, true);
}

QString DefaultThemeBuilder::logoutHtml() { return HotspotThemeHtml::logout(HotspotThemeConfig{}, QString(), true); }

QString DefaultThemeBuilder::errorHtml() { return HotspotThemeHtml::error(HotspotThemeConfig{}, QString(), true); }

QString DefaultThemeBuilder::aloginHtml() { return HotspotThemeHtml::alogin(HotspotThemeConfig{}, QString(), true); }

} // namespace qm
