/*
 * Supplies the values behind the look of the hotspot pages: price rows that convert to and from
 * variant maps, a look that is copied with changes, colour text in both directions, the picker
 * palette and the ready-made themes. The palette is built once as variant maps, and both swatch
 * lookups walk that one list, so its order decides which name wins and how a category is listed.
 * The presets are sparse maps built anew on each call; a key they leave out is settled by whoever
 * applies them. Unsuitable price rows and button styles fall back to blank or default values,
 * while colour text that cannot be read throws.
 */
#include "features/hotspot_theme/model/theme_config.h"

#include <stdexcept>

namespace qm::theme_config_detail {
namespace {

// fromRgba keeps the alpha byte, which the QColor(QRgb) constructor ignores. The tables must
// therefore write 0xFF in front, or the colour comes out transparent.
QColor argb(quint32 v) { return QColor::fromRgba(v); }

// Turns a loosely typed label or price into text; a missing value becomes an empty string. A whole
// number held as a double goes through qint64, so 1000.0 reads "1000" with no fraction or
// exponent, while 2.5 fails the comparison and takes QVariant's own text.
QString textOf(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return QString();
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d))) return QString::number(static_cast<qint64>(d));
    }
    return v.toString();
}

// Builds a solid palette entry. The keys must match those read by ThemeSwatch::fromMap,
// swatchNameFor and swatchesIn: a misspelt key raises no error there, it just yields a default
// value.
QVariantMap plain(const char* category, const char* name, quint32 colour) {
    return {{QStringLiteral("category"), QString::fromUtf8(category)},
            {QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("color"), argb(colour)},
            {QStringLiteral("isGradient"), false}};
}

// The solid colour is passed apart from the stops because it need not be one of them: Silver Plate
// has 0xFFC0C0C0, between its stops 0xFFE0E0E0 and 0xFFB0B0B0. Name lookup compares this colour
// and ignores the stops.
QVariantMap gradient(const char* category, const char* name, quint32 colour, std::initializer_list<quint32> stops) {
    QVariantList list;
    for (quint32 s : stops) list << QVariant::fromValue(argb(s));
    QVariantMap m = plain(category, name, colour);
    // Replaces the false that plain() has just stored; without it fromMap would skip the stops.
    m.insert(QStringLiteral("isGradient"), true);
    m.insert(QStringLiteral("gradient"), list);
    return m;
}

// Entries are appended category by category, and that order is kept by the lookups. A new entry
// that repeats the solid colour of an earlier one can be picked, but swatchNameFor will still
// answer with the earlier name.
QList<QVariantMap> buildPalette() {
    QList<QVariantMap> p;
    const char* s = "Standard";
    for (const auto& [n, c] : std::initializer_list<std::pair<const char*, quint32>>{{"Blue", 0xFF007BFF},
                                                                                     {"Green", 0xFF28A745},
                                                                                     {"Red", 0xFFDC3545},
                                                                                     {"White", 0xFFFFFFFF},
                                                                                     {"Black", 0xFF343A40},
                                                                                     {"Gold", 0xFFFFC107},
                                                                                     {"Orange", 0xFFFD7E14},
                                                                                     {"Pink", 0xFFE83E8C},
                                                                                     {"Teal", 0xFF20C997},
                                                                                     {"Cyan", 0xFF17A2B8},
                                                                                     {"Indigo", 0xFF3F51B5},
                                                                                     {"Deep Orange", 0xFFFF5722},
                                                                                     {"Navy", 0xFF001F3F},
                                                                                     {"Brown", 0xFF795548}})
        p << plain(s, n, c);
    const char* m = "Muted / Pastel";
    for (const auto& [n, c] : std::initializer_list<std::pair<const char*, quint32>>{
             {"Sage", 0xFF8FBC8F},       {"Slate", 0xFF708090},      {"Dusty Blue", 0xFF6CA0DC},
             {"Mauve", 0xFFB784A7},      {"Charcoal", 0xFF36454F},   {"Taupe", 0xFF483C32},
             {"Olive", 0xFF556B2F},      {"Sand", 0xFFC2B280},       {"Blush", 0xFFDE5D83},
             {"Steel", 0xFF4682B4},      {"Clay", 0xFFB66A50},       {"Grey", 0xFF6C757D},
             {"Lavender", 0xFFE6E6FA},   {"Mint Cream", 0xFFF5FFFA}, {"Peach", 0xFFFFDAB9},
             {"Periwinkle", 0xFFCCCCFF}, {"Eggshell", 0xFFF0EAD6},   {"Matcha", 0xFFB7D28D},
             {"Mocha", 0xFF967969},      {"Seafoam", 0xFF9FE2BF}})
        p << plain(m, n, c);
    const char* t = "Textured / Material";
    p << gradient(t, "Luxury Gold", 0xFFD4AF37, {0xFFD4AF37, 0xFFFFD700})
      << gradient(t, "Silver Plate", 0xFFC0C0C0, {0xFFE0E0E0, 0xFFB0B0B0})
      << gradient(t, "Bronze", 0xFFCD7F32, {0xFFCD7F32, 0xFFA0522D})
      << gradient(t, "Carbon Fiber", 0xFF232526, {0xFF232526, 0xFF414345})
      << gradient(t, "Midnight Matte", 0xFF0F2027, {0xFF0F2027, 0xFF203A43})
      << gradient(t, "Dark Wood", 0xFF4B3621, {0xFF4B3621, 0xFF2E1E12});
    const char* g = "Subtle Gradients";
    p << gradient(g, "Cherry Blossom", 0xFFFBD3E9, {0xFFFBD3E9, 0xFFBB377D})
      << gradient(g, "Foggy Morning", 0xFF606C88, {0xFF606C88, 0xFF3F4C6B})
      << gradient(g, "Dusty Rose", 0xFFD3CCE3, {0xFFE9E4F0, 0xFFD3CCE3})
      << gradient(g, "Deep Space", 0xFF000000, {0xFF434343, 0xFF000000})
      << gradient(g, "Soft Grass", 0xFFD4FC79, {0xFF96E6A1, 0xFFD4FC79})
      << gradient(g, "Rose Gold", 0xFFE8CBC0, {0xFFE8CBC0, 0xFF636FA4})
      << gradient(g, "Snow White", 0xFFF5F7FA, {0xFFFFFFFF, 0xFFE3E3E3})
      << gradient(g, "Cloudy Sky", 0xFFE0EAFC, {0xFFE0EAFC, 0xFFCFDEF3})
      << gradient(g, "Morning Mist", 0xFF556270, {0xFF556270, 0xFFFF6B6B})
      << gradient(g, "Paper White", 0xFFFDFBFB, {0xFFFDFBFB, 0xFFEBEDEE})
      << gradient(g, "Sand Dune", 0xFFE6DADA, {0xFFE6DADA, 0xFF274046})
      << gradient(g, "Cool Mint", 0xFFDAE2F8, {0xFFDAE2F8, 0xFFD6A4A4});
    // The stop list may hold more than two colours: Hyper Blue runs through three.
    const char* v = "Vibrant Gradients";
    p << gradient(v, "Sunset", 0xFFFF6B6B, {0xFFFF6B6B, 0xFFFFE66D})
      << gradient(v, "Ocean", 0xFF2E3192, {0xFF2E3192, 0xFF1BFFFF})
      << gradient(v, "Purple Haze", 0xFF667EEA, {0xFF667EEA, 0xFF764BA2})
      << gradient(v, "Fire", 0xFFF12711, {0xFFF12711, 0xFFF5AF19})
      << gradient(v, "Northern Lights", 0xFF00C9FF, {0xFF00C9FF, 0xFF92FE9D})
      << gradient(v, "Mint", 0xFF00B4DB, {0xFF00B4DB, 0xFF0083B0})
      << gradient(v, "Berry", 0xFFDA22FF, {0xFFDA22FF, 0xFF9733EE})
      << gradient(v, "Hyper Blue", 0xFF59C173, {0xFF59C173, 0xFFA17FE0, 0xFF5D26C1});
    return p;
}

// One preset: the keys it lists, nothing else.
struct Preset {
    QVariantMap entry;
    // Inserting replaces an existing key, so a preset can override what its shared base has set.
    // Returning the object itself lets calls be chained on a named preset.
    Preset& set(const char* key, QVariant value) {
        entry.insert(QString::fromLatin1(key), std::move(value));
        return *this;
    }
    Preset& text(const char* key, const char* value) { return set(key, QString::fromUtf8(value)); }
    Preset& colour(const char* key, quint32 value) { return set(key, QVariant::fromValue(argb(value))); }
    // Keeps the key in the map with an invalid value. A test with contains() finds it, while a
    // test for a usable value, such as the one applyThemeEntry relies on, treats it as absent.
    Preset& none(const char* key) { return set(key, QVariant()); }
};

} // namespace
} // namespace qm::theme_config_detail

namespace qm {

// Anything but a map gives a blank row instead of an error. Label and price go through textOf, so
// a price stored as the number 500 is read as "500".
PriceRow PriceRow::fromJson(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap m = value.toMap();
    return {theme_config_detail::textOf(m.value(QStringLiteral("label"))),
            theme_config_detail::textOf(m.value(QStringLiteral("price")))};
}

// A value that is no list gives no rows. Inside a list, an element that is not a map still adds a
// blank row, so the row count and the positions match the input; callers that want no blanks can
// test isEmpty.
QList<PriceRow> PriceRow::listFromJson(const QVariant& value) {
    QList<PriceRow> rows;
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) return rows;
    for (const QVariant& v : value.toList()) rows << fromJson(v);
    return rows;
}

// Writes the two keys that fromJson reads, so a row survives the round trip unchanged.
QVariantMap PriceRow::toJson() const { return {{QStringLiteral("label"), label}, {QStringLiteral("price"), price}}; }

// A row counts as empty when both texts hold nothing but white space; a price without a label is
// still a row.
bool PriceRow::isEmpty() const { return label.trimmed().isEmpty() && price.trimmed().isEmpty(); }

// An absent argument keeps the old text, whereas an empty string that is passed replaces it.
PriceRow PriceRow::copyWith(std::optional<QString> newLabel, std::optional<QString> newPrice) const {
    return {newLabel.value_or(label), newPrice.value_or(price)};
}

QString PriceRow::toString() const { return QStringLiteral("PriceRow(") + label + QStringLiteral(", ") + price + ')'; }

// Works on a copy, so the original look stays as it was. A field added to the config also needs a
// member in HotspotThemeChanges and a line here, or a change to it is silently ignored.
HotspotThemeConfig HotspotThemeConfig::copyWith(const HotspotThemeChanges& c) const {
    HotspotThemeConfig n = *this;
    const auto take = [](auto& field, const auto& given) {
        if (given) field = *given;
    };
    take(n.shopName, c.shopName);
    take(n.description, c.description);
    take(n.fontFamily, c.fontFamily);
    take(n.fontSize, c.fontSize);
    take(n.isItalic, c.isItalic);
    take(n.loginMode, c.loginMode);
    take(n.buttonStyle, c.buttonStyle);
    take(n.backgroundColor, c.backgroundColor);
    take(n.textColor, c.textColor);
    take(n.buttonColor, c.buttonColor);
    // These fields are optional in the config too, so an absent change can only mean "keep".
    // Removing a gradient or picture needs the clear flags below.
    if (c.backgroundGradient) n.backgroundGradient = c.backgroundGradient;
    if (c.textGradient) n.textGradient = c.textGradient;
    if (c.buttonGradient) n.buttonGradient = c.buttonGradient;
    take(n.cardOpacity, c.cardOpacity);
    take(n.showCard, c.showCard);
    take(n.useBackgroundPhoto, c.useBackgroundPhoto);
    take(n.backgroundFitMode, c.backgroundFitMode);
    if (c.backgroundBytes) n.backgroundBytes = c.backgroundBytes;
    take(n.showBusinessLogo, c.showBusinessLogo);
    if (c.businessLogoBytes) n.businessLogoBytes = c.businessLogoBytes;
    take(n.showPriceList, c.showPriceList);
    take(n.priceListTitle, c.priceListTitle);
    take(n.priceRows, c.priceRows);
    // The clear flags must come after the assignments, or a value given in the same call would
    // survive. Clearing the picture bytes leaves useBackgroundPhoto and showBusinessLogo as they
    // are.
    if (c.clearBackgroundBytes) n.backgroundBytes.reset();
    if (c.clearBackgroundGradient) n.backgroundGradient.reset();
    if (c.clearBusinessLogoBytes) n.businessLogoBytes.reset();
    if (c.clearButtonGradient) n.buttonGradient.reset();
    if (c.clearTextGradient) n.textGradient.reset();
    return n;
}

// The mask drops alpha, and the padding to six digits keeps leading zeros: 0xFF007BFF becomes
// "#007bff", where an unpadded number would give "#7bff".
QString HotspotThemeConfig::hex(const QColor& colour) {
    return QStringLiteral("#%1").arg(colour.rgba() & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

// Reads what hex() writes, and plain integers as well. "#007bff" turns into "0xFF007bff", an
// opaque blue; the decimal text "4278221823" gives the same colour. Spaces are not trimmed, so "
// #007bff" throws.
QColor HotspotThemeConfig::parseHex(const QString& text) {
    QString t = text;
    const qsizetype hash = t.indexOf(QLatin1Char('#'));
    if (hash >= 0) t.replace(hash, 1, QStringLiteral("0xFF"));
    bool negative = false;
    QStringView digits(t);
    // The sign is taken off first, because the prefix test and the digit checks below accept none.
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    bool ok = false;
    quint64 value = 0;
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X"))) {
        const QStringView h = digits.mid(2);
        // The digits are checked first because toULongLong by itself would tolerate surrounding
        // spaces. Its own ok flag then reports a number too large for 64 bits.
        ok = !h.isEmpty() && std::all_of(h.begin(), h.end(), [](QChar ch) {
            return ch.isDigit() || QStringLiteral("abcdefABCDEF").contains(ch);
        });
        if (ok) value = h.toULongLong(&ok, 16);
    } else {
        ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar ch) {
            return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
        });
        if (ok) value = digits.toULongLong(&ok, 10);
    }
    if (!ok) throw std::invalid_argument("not a colour: " + text.toStdString());
    // Two's complement by hand, so a colour stored as a signed 32-bit integer reads correctly:
    // "-1" becomes 0xFFFFFFFF, opaque white, and "-16745473" becomes 0xFF007BFF.
    if (negative) value = ~value + 1;
    // Only the low 32 bits count. "#80112233" has become 0xFF80112233 by now, and the mask leaves
    // 0x80112233, so eight digits after the hash carry their own alpha.
    return QColor::fromRgba(static_cast<QRgb>(value & 0xFFFFFFFFu));
}

// This list is also the test that buttonStyleOf applies; a style missing here is turned into
// "Round" when a theme is applied.
const QStringList& HotspotThemeConfig::buttonStyles() {
    static const QStringList styles{QStringLiteral("Round"),       QStringLiteral("Block"),
                                    QStringLiteral("Glass"),       QStringLiteral("Full Strip"),
                                    QStringLiteral("Transparent"), QStringLiteral("Tapered")};
    return styles;
}

// The match is exact, including case: "Block" is kept, "block" gives "Round". A value of another
// type is rejected before any conversion to text.
QString HotspotThemeConfig::buttonStyleOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QString && buttonStyles().contains(value.toString())) return value.toString();
    return QStringLiteral("Round");
}

// A missing colour gives an invalid QColor, not an error. The gradient stays unset unless the
// entry is flagged, so callers can tell a solid swatch by the empty optional.
ThemeSwatch ThemeSwatch::fromMap(const QVariantMap& entry) {
    ThemeSwatch s;
    s.name = entry.value(QStringLiteral("name")).toString();
    s.color = entry.value(QStringLiteral("color")).value<QColor>();
    if (entry.value(QStringLiteral("isGradient")).toBool()) {
        ThemeGradient g;
        for (const QVariant& v : entry.value(QStringLiteral("gradient")).toList()) g << v.value<QColor>();
        s.gradient = g;
    }
    return s;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Initialisation of a local static is thread-safe in C++.
const QList<QVariantMap>& kMasterColors() {
    static const QList<QVariantMap> palette = theme_config_detail::buildPalette();
    return palette;
}

// Compares 8-bit channels including alpha, so a half-transparent blue is "Custom". Gradient
// entries take part with their solid colour: 0xFF000000 gives "Deep Space", because the entry
// named "Black" is 0xFF343A40.
QString swatchNameFor(const QColor& colour) {
    for (const QVariantMap& e : kMasterColors())
        if (e.value(QStringLiteral("color")).value<QColor>().rgba() == colour.rgba())
            return e.value(QStringLiteral("name")).toString();
    return QStringLiteral("Custom");
}

// The category must match exactly; an unknown one gives an empty list.
QList<ThemeSwatch> swatchesIn(const QString& category) {
    QList<ThemeSwatch> out;
    for (const QVariantMap& e : kMasterColors())
        if (e.value(QStringLiteral("category")).toString() == category) out << ThemeSwatch::fromMap(e);
    return out;
}

// Each preset lists just the keys it cares about. When applyThemeEntry takes one, missing font,
// fit and login keys get fixed defaults, while a missing shop name or description leaves the
// current text in place.
QList<QVariantMap> kPresetThemes() {
    using theme_config_detail::Preset;
    // Sets the five keys applyThemeEntry insists on, the three colours, showCard and cardOpacity,
    // so a preset started from here cannot fail there for want of one.
    const auto common = [](const char* name, quint32 bg, quint32 text, quint32 button, bool card, double opacity,
                           const char* mode) {
        Preset p;
        p.text("name", name)
            .colour("bgColor", bg)
            .text("bgFit", "cover")
            .colour("textColor", text)
            .colour("buttonColor", button)
            .set("showCard", card)
            .set("cardOpacity", opacity)
            .text("loginMode", mode);
        return p;
    };
    QList<QVariantMap> list;
    // Carries no shop name or description, so applying it resets the look but keeps the texts the
    // shop has entered.
    Preset d = common("Default", 0xFFFFFFFF, 0xFF343A40, 0xFF007BFF, false, 0.95, "both");
    d.none("logoAsset").text("buttonStyle", "Round").text("fontFamily", "Modern").text("fontSize", "Medium");
    d.set("isItalic", false);
    list << d.entry;
    // The bgAsset and logoAsset paths are not read by applyThemeEntry. It takes pictures from
    // bgBytes and logoBytes, so the image data has to be put under those keys before applying.
    Preset coffee = common("Coffee House", 0xFF3E2723, 0xFFFFFFFF, 0xFF6D4C41, true, 0.15, "voucher");
    coffee.text("shopName", "Morning Brew")
        .text("desc", "Fresh Coffee & Fast Wi-Fi")
        .text("bgAsset", "assets/images/coffee.jpg")
        .text("logoAsset", "assets/images/coffeelogo.jpg");
    list << coffee.entry;
    Preset fantasy = common("Fantasy", 0xFF007BFF, 0xFFFFFFFF, 0xFFFFC107, true, 0.15, "voucher");
    fantasy.text("shopName", "Enjoy your Wifi >_<")
        .text("desc", " ")
        .text("bgAsset", "assets/images/nightsky.jpg")
        .text("fontFamily", "Mono")
        .text("fontSize", "Medium")
        .set("isItalic", true);
    list << fantasy.entry;
    Preset tech = common("Tech", 0xFF17A2B8, 0xFFFFFFFF, 0xFF17A2B8, false, 0.95, "both");
    tech.text("shopName", "Quillmeade Hotspot")
        .text("desc", "One Hour 1000 Ks")
        .text("bgAsset", "assets/images/tech.jpg")
        .none("logoAsset")
        .text("fontFamily", "Tech")
        .text("fontSize", "Medium");
    list << tech.entry;
    // Shared shape of the photo themes. The single space in shopName and desc matters: it is not
    // empty, so it replaces the current texts with a visually blank one, where "" would leave them
    // standing.
    const auto photo = [&](const char* name, const char* asset, quint32 bg, quint32 text, quint32 button,
                           double opacity, const char* mode, const char* family, const char* size) {
        Preset p = common(name, bg, text, button, false, opacity, mode);
        p.text("shopName", " ").text("desc", " ").text("bgAsset", asset).none("logoAsset");
        p.text("fontFamily", family).text("fontSize", size);
        return p.entry;
    };
    list << photo("Snow", "assets/images/snow.png", 0xFF17A2B8, 0xFFFFFFFF, 0xFF6CA0DC, 0.1, "voucher", "Elegant",
                  "Medium");
    list << photo("Building", "assets/images/building.jpg", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFC107, 0.1, "both", "Script",
                  "Extra");
    list << photo("Stars", "assets/images/stars.jpg", 0xFF343A40, 0xFFFFFFFF, 0xFF343A40, 0.1, "voucher", "Modern",
                  "Medium");
    // Without a desc key the current description survives, although the shop name is replaced.
    Preset black = common("Black", 0xFF000000, 0xFFFFFFFF, 0xFFFF0000, false, 0.99, "both");
    black.text("shopName", "Wifi Shop").none("logoAsset").text("fontFamily", "Round").text("fontSize", "Medium");
    list << black.entry;
    Preset yellow = common("Yellow", 0xFFFFC107, 0xFF343A40, 0xFF28A745, true, 0.99, "account");
    yellow.text("shopName", "Wifi Shop").none("logoAsset").text("fontFamily", "Modern").text("fontSize", "Medium");
    list << yellow.entry;
    // showPriceList has to be a real bool here, since applyThemeEntry checks the type and reads
    // anything else as off.
    Preset board = common("Price Board", 0xFF102A43, 0xFFFFFFFF, 0xFFFFC107, true, 0.18, "voucher");
    board.text("shopName", "Wifi Shop")
        .text("desc", "Choose a plan below")
        .none("logoAsset")
        .text("fontFamily", "Modern")
        .text("fontSize", "Medium")
        .set("showPriceList", true)
        .text("priceListTitle", "Prices");
    // Rows are stored as maps from toJson, the form listFromJson expects; plain strings would come
    // back as blank rows.
    QVariantList rows;
    for (const auto& [l, p] : std::initializer_list<std::pair<const char*, const char*>>{
             {"1 Hour", "500 Ks"}, {"1 Day", "1000 Ks"}, {"1 Week", "5000 Ks"}, {"1 Month", "15000 Ks"}})
        rows << PriceRow{QString::fromUtf8(l), QString::fromUtf8(p)}.toJson();
    board.set("priceRows", rows);
    list << board.entry;
    return list;
}

} // namespace qm
