/*
 * Pins down the theme model by value: how a config is copied with changes, how colours, button
 * styles and price rows are read from loose input, and what the built-in palette and presets hold.
 * Bad input is treated in two ways: a colour text that cannot be read throws, while an unknown
 * style or a malformed price row falls back to a default. The tests share no state, and the preset
 * test checks that a caller's edits do not reach the next caller.
 */
#include "features/hotspot_theme/model/theme_config.h"

#include <QSet>

#include <gtest/gtest.h>

#include <stdexcept>

namespace qm {
namespace theme_config_tests {

// The number is 0xAARRGGBB; its alpha byte is kept, which the tests of translucent colours need.
QColor argb(quint32 v) { return QColor::fromRgba(v); }

TEST(ThemeConfig, DefaultsAndCopyWith) {
    const HotspotThemeConfig d;
    EXPECT_EQ(d.shopName, QStringLiteral("Wifi Shop"));
    EXPECT_EQ(d.textColor.rgba(), 0xFF343A40u);
    EXPECT_EQ(d.backgroundFitMode, QStringLiteral("cover"));
    EXPECT_DOUBLE_EQ(d.cardOpacity, 0.95);
    EXPECT_FALSE(d.textGradient);

    HotspotThemeChanges both;
    both.textGradient = ThemeGradient{argb(0xFF000000), argb(0xFFFFFFFF)};
    both.clearTextGradient = true;
    EXPECT_FALSE(d.copyWith(both).textGradient) << "the clear flag wins over a new value";

    HotspotThemeChanges set;
    set.textGradient = ThemeGradient{argb(0xFF000000), argb(0xFFFFFFFF)};
    set.backgroundBytes = QByteArray("jpeg");
    set.shopName = QStringLiteral("Tea");
    // Fields not set in the changes come from the source, as the description does here.
    const HotspotThemeConfig changed = d.copyWith(set);
    EXPECT_EQ(changed.textGradient->size(), 2);
    EXPECT_EQ(changed.shopName, QStringLiteral("Tea"));
    EXPECT_EQ(changed.description, d.description);

    // No changes at all still carry over the optional gradient and background, so an unset option
    // means keep, not remove. Removing takes the clear flags, tried below.
    const HotspotThemeConfig same = changed.copyWith();
    EXPECT_EQ(same.textGradient, changed.textGradient);
    EXPECT_EQ(same.backgroundBytes, changed.backgroundBytes);
    EXPECT_EQ(same.shopName, changed.shopName);

    HotspotThemeChanges clear;
    clear.clearBackgroundBytes = true;
    clear.clearTextGradient = true;
    const HotspotThemeConfig cleared = changed.copyWith(clear);
    EXPECT_FALSE(cleared.backgroundBytes);
    EXPECT_FALSE(cleared.textGradient);
    EXPECT_EQ(cleared.shopName, QStringLiteral("Tea"));
}

TEST(ThemeConfig, HexAndParseHex) {
    EXPECT_EQ(HotspotThemeConfig::hex(argb(0xFF007BFF)), QStringLiteral("#007bff"));
    EXPECT_EQ(HotspotThemeConfig::hex(argb(0x80343A40)), QStringLiteral("#343a40")) << "alpha dropped";
    struct Case {
        const char* text;
        quint32 argb;
    };
    // Six digits get full alpha, eight carry their own in front. Text without # is read as a
    // decimal number, so 12345 is that very value with alpha 0, and a lone # gives 0x000000FF,
    // whose alpha is 0 too.
    for (const Case& c : {Case{"#007BFF", 0xFF007BFF}, Case{"#343a40", 0xFF343A40}, Case{"#80FF0000", 0x80FF0000},
                          Case{"12345", 12345}, Case{"#", 0x000000FF}})
        EXPECT_EQ(HotspotThemeConfig::parseHex(QString::fromLatin1(c.text)).rgba(), c.argb) << c.text;
    // 007BFF without its # is not a decimal number, so it throws like the empty text, the digits
    // that are not hex, and a 0x with nothing after it.
    for (const char* bad : {"007BFF", "", "#12xz34", "0x"})
        EXPECT_THROW(HotspotThemeConfig::parseHex(QString::fromLatin1(bad)), std::invalid_argument) << bad;
}

TEST(ThemeConfig, ButtonStyleOf) {
    // Each listed style maps to itself; an unknown name, a number or an empty variant becomes
    // Round, so stored data of another type gives a usable style.
    for (const QString& s : HotspotThemeConfig::buttonStyles()) EXPECT_EQ(HotspotThemeConfig::buttonStyleOf(s), s);
    EXPECT_EQ(HotspotThemeConfig::buttonStyleOf(QStringLiteral("glass")), QStringLiteral("Round"));
    EXPECT_EQ(HotspotThemeConfig::buttonStyleOf(5), QStringLiteral("Round"));
    EXPECT_EQ(HotspotThemeConfig::buttonStyleOf(QVariant()), QStringLiteral("Round"));
}

TEST(ThemeConfig, PriceRows) {
    // Something that is not a map gives an empty row instead of an error, the same as a map
    // without the keys.
    EXPECT_EQ(PriceRow::fromJson(QStringLiteral("1 Hour")), PriceRow{});
    EXPECT_EQ(PriceRow::fromJson(QVariantMap{}), PriceRow{});
    // A price stored as the number 500 is read as the text "500".
    EXPECT_EQ(PriceRow::fromJson(
                  QVariantMap{{QStringLiteral("label"), QStringLiteral("1 Hour")}, {QStringLiteral("price"), 500}}),
              (PriceRow{QStringLiteral("1 Hour"), QStringLiteral("500")}));
    // Spaces and tabs alone count as empty; one filled field is enough to make a row count.
    EXPECT_TRUE((PriceRow{QStringLiteral("  "), QStringLiteral("\t")}).isEmpty());
    EXPECT_FALSE((PriceRow{QString(), QStringLiteral("1")}).isEmpty());
    const QList<PriceRow> rows = PriceRow::listFromJson(
        QVariantList{QVariantMap{{QStringLiteral("label"), QStringLiteral("a")}}, QStringLiteral("x")});
    ASSERT_EQ(rows.size(), 2) << "elements that are not maps stay as empty rows";
    EXPECT_EQ(rows[0].label, QStringLiteral("a"));
    EXPECT_TRUE(rows[1].isEmpty());
    // A value that is no list at all gives no rows, unlike the odd element above, which keeps its
    // place.
    EXPECT_TRUE(PriceRow::listFromJson(QStringLiteral("rows")).isEmpty());
    const PriceRow r{QStringLiteral("1 Day"), QStringLiteral("1000 Ks")};
    EXPECT_EQ(r.toString(), QStringLiteral("PriceRow(1 Day, 1000 Ks)"));
    EXPECT_EQ(PriceRow::fromJson(r.toJson()), r);
    // nullopt keeps the old label while the price changes.
    EXPECT_EQ(r.copyWith(std::nullopt, QStringLiteral("900 Ks")).label, QStringLiteral("1 Day"));
}

TEST(ThemePalette, EntriesNamesAndCategories) {
    const QList<QVariantMap>& palette = kMasterColors();
    ASSERT_EQ(palette.size(), 60);
    QSet<QRgb> colours;
    for (const QVariantMap& e : palette) {
        const QColor c = e.value(QStringLiteral("color")).value<QColor>();
        // swatchNameFor tells colours apart by alpha as well, so the entries are all opaque.
        EXPECT_EQ(c.alpha(), 255) << e.value(QStringLiteral("name")).toString().toStdString();
        colours.insert(c.rgba());
    }
    // A name is looked up by its colour, so two entries of one colour would leave one of the names
    // out of reach.
    EXPECT_EQ(colours.size(), 60) << "no two entries share a colour";
    struct Case {
        quint32 colour;
        const char* name;
    };
    // Only an exact match has a name: one step of blue away from Black, or Black at half alpha, is
    // Custom.
    for (const Case& c : {Case{0xFF343A40, "Black"}, Case{0xFF343A41, "Custom"}, Case{0xFF000000, "Deep Space"},
                          Case{0x80343A40, "Custom"}, Case{0xFFE0E0E0, "Custom"}, Case{0xFFC0C0C0, "Silver Plate"}})
        EXPECT_EQ(swatchNameFor(argb(c.colour)), QString::fromLatin1(c.name)) << c.name;
    const QList<std::pair<const char*, int>> counts{{"Standard", 14},           {"Muted / Pastel", 20},
                                                    {"Textured / Material", 6}, {"Subtle Gradients", 12},
                                                    {"Vibrant Gradients", 8},   {"Neon", 0}};
    // The five filled categories add up to the palette, 14 + 20 + 6 + 12 + 8 = 60, so no entry is
    // left outside them. An unknown category such as Neon gives an empty list.
    for (const auto& [category, n] : counts) EXPECT_EQ(swatchesIn(QString::fromLatin1(category)).size(), n);
    const QList<ThemeSwatch> vibrant = swatchesIn(QStringLiteral("Vibrant Gradients"));
    EXPECT_EQ(vibrant.last().name, QStringLiteral("Hyper Blue"));
    ASSERT_TRUE(vibrant.last().gradient);
    EXPECT_EQ(vibrant.last().gradient->size(), 3);
    EXPECT_FALSE(swatchesIn(QStringLiteral("Standard")).first().gradient);
    const ThemeSwatch snow = swatchesIn(QStringLiteral("Subtle Gradients"))[6];
    EXPECT_EQ(snow.name, QStringLiteral("Snow White"));
    EXPECT_EQ(snow.color.rgba(), 0xFFF5F7FAu);
    EXPECT_EQ(snow.gradient->first().rgba(), 0xFFFFFFFFu) << "the representative colour is not the first stop";
}

TEST(ThemePresets, TheTenPresets) {
    const QList<QVariantMap> presets = kPresetThemes();
    QStringList names;
    for (const QVariantMap& p : presets) {
        names << p.value(QStringLiteral("name")).toString();
        EXPECT_EQ(p.value(QStringLiteral("bgFit")).toString(), QStringLiteral("cover"));
        EXPECT_TRUE(p.value(QStringLiteral("bgColor")).canConvert<QColor>());
        // The name was appended just above, so last() is the preset at hand: Price Board must have
        // price rows and the others must not even have the key.
        EXPECT_EQ(p.contains(QStringLiteral("priceRows")), names.last() == QLatin1String("Price Board"));
    }
    EXPECT_EQ(names, (QStringList{"Default", "Coffee House", "Fantasy", "Tech", "Snow", "Building", "Stars", "Black",
                                  "Yellow", "Price Board"}));
    const QVariantMap& def = presets[0];
    EXPECT_FALSE(def.contains(QStringLiteral("shopName")));
    EXPECT_TRUE(def.contains(QStringLiteral("logoAsset")));
    EXPECT_TRUE(def.value(QStringLiteral("logoAsset")).isNull()) << "none, not absent";
    EXPECT_FALSE(presets[2].contains(QStringLiteral("logoAsset"))) << "Fantasy lists no logo";
    // A single space, not an empty text and not an absent key as in Default.
    EXPECT_EQ(presets[4].value(QStringLiteral("shopName")).toString(), QStringLiteral(" "));
    EXPECT_EQ(presets[1].value(QStringLiteral("logoAsset")).toString(), QStringLiteral("assets/images/coffeelogo.jpg"));
    EXPECT_EQ(presets[8].value(QStringLiteral("loginMode")).toString(), QStringLiteral("account"));
    const QList<PriceRow> rows = PriceRow::listFromJson(presets[9].value(QStringLiteral("priceRows")));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[3], (PriceRow{QStringLiteral("1 Month"), QStringLiteral("15000 Ks")}));
    EXPECT_TRUE(presets[9].value(QStringLiteral("showPriceList")).toBool());

    QList<QVariantMap> mine = kPresetThemes();
    // The edit goes into a local copy; a new call must not show it, or one caller's background
    // would turn up in another's presets.
    mine[1].insert(QStringLiteral("bgBytes"), QByteArray("x"));
    EXPECT_FALSE(kPresetThemes()[1].contains(QStringLiteral("bgBytes"))) << "each caller gets its own copy";
}

} // namespace theme_config_tests
} // namespace qm
