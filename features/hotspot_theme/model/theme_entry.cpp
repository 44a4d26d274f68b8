/*
 * Moves a theme between three forms: the config in use, an entry map holding QColor and raw bytes,
 * and a stored map holding colour and Base64 text. Saving runs savedThemeEntry and then
 * encodeThemeEntry; loading runs decodeThemeEntry and then applyThemeEntry. snapshotEntry and
 * restoreSnapshot wrap those pairs and add the gradients, which savedThemeEntry leaves out.
 * Missing colours or card settings, unreadable colour text and bad Base64 throw
 * std::invalid_argument, whereas a damaged stored gradient is merely dropped.
 */
#include "features/hotspot_theme/model/theme_entry.h"

#include <stdexcept>
#include <utility>

namespace qm::theme_entry_detail {
namespace {

const char* const kColourKeys[] = {"bgColor", "textColor", "buttonColor"};
const char* const kGradientKeys[] = {"bgGradient", "textGradient", "buttonGradient"};
// The pictures: their bytes in memory, their Base64 text when stored.
const std::pair<const char*, const char*> kImageKeys[] = {{"bgBytes", "bgBase64"}, {"logoBytes", "logoBase64"}};

// A key that holds an invalid or null value counts as absent, so presets and stored maps can name
// a key and still say "none".
bool present(const QVariantMap& m, const char* key) {
    const auto it = m.constFind(QLatin1String(key));
    return it != m.constEnd() && it->isValid() && !it->isNull();
}

// The fallback covers absent and null values; an empty text that was stored is returned as it is.
QString textOr(const QVariantMap& m, const char* key, const char* fallback) {
    return present(m, key) ? m.value(QLatin1String(key)).toString() : QString::fromLatin1(fallback);
}

// Text must not take the QColor branch: Qt's own conversion follows other rules and gives an
// invalid colour on bad text, where parseHex throws. Other types go through their text, so the
// integer 4278221823 is read as 0xFF007BFF.
QColor colourOf(const QVariantMap& m, const char* key) {
    if (!present(m, key)) throw std::invalid_argument(std::string("theme entry without ") + key);
    const QVariant v = m.value(QLatin1String(key));
    if (v.canConvert<QColor>() && v.typeId() != QMetaType::QString) return v.value<QColor>();
    return HotspotThemeConfig::parseHex(v.toString());
}

// Fewer than two colours make no gradient, and one element of an unsuitable type drops the whole
// of it. Bad colour text is different: parseHex throws out of here.
std::optional<ThemeGradient> gradientOf(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return std::nullopt;
    const QVariantList list = v.toList();
    if (list.size() < 2) return std::nullopt;
    ThemeGradient g;
    for (const QVariant& c : list) {
        if (c.typeId() == QMetaType::QString)
            g << HotspotThemeConfig::parseHex(c.toString());
        else if (c.canConvert<QColor>())
            g << c.value<QColor>();
        else
            return std::nullopt;
    }
    return g;
}

// A copy of the entry with each colour it holds as `as` gives it.
QVariantMap withColours(const QVariantMap& m, QVariant (*as)(const QColor&)) {
    // Absent colour keys are skipped, so an incomplete entry can be encoded or decoded;
    // applyThemeEntry is where it fails.
    QVariantMap out = m;
    for (const char* k : kColourKeys)
        if (present(m, k)) out.insert(QLatin1String(k), as(colourOf(m, k)));
    return out;
}

std::optional<QByteArray> bytesOf(const QVariantMap& m, const char* key) {
    if (!present(m, key)) return std::nullopt;
    return m.value(QLatin1String(key)).toByteArray();
}

} // namespace
} // namespace qm::theme_entry_detail

namespace qm {

// None is written as an explicit null instead of an empty list. Alpha is lost through hex().
QVariant gradientToStorage(const std::optional<ThemeGradient>& gradient) {
    if (!gradient) return QVariant::fromValue(nullptr);
    QVariantList list;
    for (const QColor& c : *gradient) list << HotspotThemeConfig::hex(c);
    return list;
}

// Never throws on bad content: a wrong type, unreadable text or fewer than two colours gives no
// gradient at all, not a shortened one.
std::optional<ThemeGradient> gradientFromStorage(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList) return std::nullopt;
    const QVariantList list = stored.toList();
    if (list.size() < 2) return std::nullopt;
    ThemeGradient g;
    for (const QVariant& v : list) {
        if (v.typeId() != QMetaType::QString) return std::nullopt;
        QColor c;
        try {
            c = HotspotThemeConfig::parseHex(v.toString());
        } catch (const std::invalid_argument&) {
            return std::nullopt;
        }
        // Text such as "0x00112233" would bring its own alpha; stored stops are always made
        // opaque.
        c.setAlpha(255);
        g << c;
    }
    return g;
}

// Keys other than the three colours and the two pictures pass through untouched, gradients
// included, so those must be converted separately.
QVariantMap encodeThemeEntry(const QVariantMap& entry) {
    using namespace theme_entry_detail;
    QVariantMap out = withColours(entry, [](const QColor& c) { return QVariant(HotspotThemeConfig::hex(c)); });
    for (const auto& [bytesKey, textKey] : kImageKeys) {
        // A missing picture key stays missing, while one present but null becomes a null text key.
        if (!entry.contains(QLatin1String(bytesKey))) continue;
        const std::optional<QByteArray> bytes = bytesOf(entry, bytesKey);
        out.remove(QLatin1String(bytesKey));
        out.insert(QLatin1String(textKey),
                   bytes ? QVariant(QString::fromLatin1(bytes->toBase64())) : QVariant::fromValue(nullptr));
    }
    return out;
}

// A null or missing picture text produces no bytes key, which applyThemeEntry later reads as "no
// picture".
QVariantMap decodeThemeEntry(const QVariantMap& stored) {
    using namespace theme_entry_detail;
    QVariantMap out = withColours(stored, [](const QColor& c) { return QVariant::fromValue(c); });
    for (const auto& [bytesKey, textKey] : kImageKeys) {
        if (!present(stored, textKey)) continue;
        // Without the abort option Qt skips invalid characters and would return damaged image data
        // with no sign of it.
        const auto decoded = QByteArray::fromBase64Encoding(stored.value(QLatin1String(textKey)).toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw std::invalid_argument(std::string("bad Base64 in ") + textKey);
        out.remove(QLatin1String(textKey));
        out.insert(QLatin1String(bytesKey), *decoded);
    }
    return out;
}

// Changes a copy, so a throw midway leaves the caller's look intact. Of the current config only
// the shop name and description can survive; a field the entry lacks is reset, not kept.
HotspotThemeConfig applyThemeEntry(const HotspotThemeConfig& current, const QVariantMap& e) {
    using namespace theme_entry_detail;
    HotspotThemeConfig c = current;
    c.backgroundColor = colourOf(e, "bgColor");
    c.textColor = colourOf(e, "textColor");
    c.buttonColor = colourOf(e, "buttonColor");
    if (!present(e, "showCard") || !present(e, "cardOpacity"))
        throw std::invalid_argument("theme entry without its card");
    c.showCard = e.value(QStringLiteral("showCard")).toBool();
    c.cardOpacity = e.value(QStringLiteral("cardOpacity")).toDouble();
    c.backgroundFitMode = textOr(e, "bgFit", "cover");
    c.loginMode = textOr(e, "loginMode", "both");
    c.buttonStyle = HotspotThemeConfig::buttonStyleOf(e.value(QStringLiteral("buttonStyle")));
    c.fontFamily = textOr(e, "fontFamily", "Modern");
    c.fontSize = textOr(e, "fontSize", "Medium");
    c.isItalic = present(e, "isItalic") && e.value(QStringLiteral("isItalic")).toBool();
    const QVariant prices = e.value(QStringLiteral("showPriceList"));
    // Only a real bool switches the list on; the text "true" does not.
    c.showPriceList = prices.typeId() == QMetaType::Bool && prices.toBool();
    c.priceListTitle = textOr(e, "priceListTitle", "");
    c.priceRows = PriceRow::listFromJson(e.value(QStringLiteral("priceRows")));
    c.backgroundGradient = gradientOf(e.value(QStringLiteral("bgGradient")));
    c.textGradient = gradientOf(e.value(QStringLiteral("textGradient")));
    c.buttonGradient = gradientOf(e.value(QStringLiteral("buttonGradient")));
    c.backgroundBytes = bytesOf(e, "bgBytes");
    // The switch follows from the bytes, so an entry needs no flag of its own for it.
    c.useBackgroundPhoto = c.backgroundBytes.has_value();
    c.businessLogoBytes = bytesOf(e, "logoBytes");
    c.showBusinessLogo = c.businessLogoBytes.has_value();
    // A custom theme restores its texts exactly, even when empty. A preset replaces them only with
    // non-empty text, so one without a shop name keeps the current one.
    if (present(e, "isCustom") && e.value(QStringLiteral("isCustom")).toBool()) {
        c.shopName = textOr(e, "shopName", "");
        c.description = textOr(e, "desc", "");
    } else {
        if (const QString s = textOr(e, "shopName", ""); !s.isEmpty()) c.shopName = s;
        if (const QString d = textOr(e, "desc", ""); !d.isEmpty()) c.description = d;
    }
    return c;
}

// A config field left out here falls back to its default when the entry is applied again.
QVariantMap savedThemeEntry(const HotspotThemeConfig& c, const QString& name) {
    QVariantList rows;
    for (const PriceRow& r : c.priceRows) rows << r.toJson();
    // A picture that is switched off is saved as null even if its bytes are still held, because
    // loading derives the switch from their presence.
    const auto bytes = [](bool on, const std::optional<QByteArray>& b) {
        return on && b ? QVariant(*b) : QVariant::fromValue(nullptr);
    };
    return {{QStringLiteral("isCustom"), true},
            {QStringLiteral("name"), name},
            {QStringLiteral("bgColor"), QVariant::fromValue(c.backgroundColor)},
            {QStringLiteral("textColor"), QVariant::fromValue(c.textColor)},
            {QStringLiteral("buttonColor"), QVariant::fromValue(c.buttonColor)},
            {QStringLiteral("bgFit"), c.backgroundFitMode},
            {QStringLiteral("showCard"), c.showCard},
            {QStringLiteral("cardOpacity"), c.cardOpacity},
            {QStringLiteral("shopName"), c.shopName},
            {QStringLiteral("desc"), c.description},
            {QStringLiteral("bgBytes"), bytes(c.useBackgroundPhoto, c.backgroundBytes)},
            {QStringLiteral("logoBytes"), bytes(c.showBusinessLogo, c.businessLogoBytes)},
            {QStringLiteral("loginMode"), c.loginMode},
            {QStringLiteral("fontFamily"), c.fontFamily},
            {QStringLiteral("fontSize"), c.fontSize},
            {QStringLiteral("isItalic"), c.isItalic},
            {QStringLiteral("buttonStyle"), c.buttonStyle},
            {QStringLiteral("showPriceList"), c.showPriceList},
            {QStringLiteral("priceListTitle"), c.priceListTitle},
            {QStringLiteral("priceRows"), rows}};
}

QVariantMap snapshotEntry(const HotspotThemeConfig& c, const std::optional<QByteArray>& uploadedBackground) {
    QVariantMap e = savedThemeEntry(c, QString());
    // The background comes from the argument, not from the config's own bytes, and must be set
    // before encoding so that it is turned into Base64.
    e.insert(QStringLiteral("bgBytes"),
             c.useBackgroundPhoto && uploadedBackground ? QVariant(*uploadedBackground) : QVariant::fromValue(nullptr));
    QVariantMap stored = encodeThemeEntry(e);
    stored.insert(QStringLiteral("bgGradient"), gradientToStorage(c.backgroundGradient));
    stored.insert(QStringLiteral("textGradient"), gradientToStorage(c.textGradient));
    stored.insert(QStringLiteral("buttonGradient"), gradientToStorage(c.buttonGradient));
    return stored;
}

// Snapshots made by snapshotEntry are marked custom, so the current look contributes nothing and
// empty texts come back empty.
HotspotThemeConfig restoreSnapshot(const HotspotThemeConfig& current, const QVariantMap& stored) {
    using namespace theme_entry_detail;
    QVariantMap e = decodeThemeEntry(stored);
    for (const char* k : kGradientKeys) {
        if (!stored.contains(QLatin1String(k))) continue;
        // Reading the stops here turns a damaged gradient into null; left as text, it would make
        // applyThemeEntry throw and lose the whole snapshot.
        const std::optional<ThemeGradient> g = gradientFromStorage(stored.value(QLatin1String(k)));
        QVariantList colours;
        if (g)
            for (const QColor& c : *g) colours << QVariant::fromValue(c);
        e.insert(QLatin1String(k), g ? QVariant(colours) : QVariant::fromValue(nullptr));
    }
    return applyThemeEntry(current, e);
}

} // namespace qm
