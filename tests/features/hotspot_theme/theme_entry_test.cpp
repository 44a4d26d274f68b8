/*
 * Checks how a theme entry, a QVariantMap, becomes a HotspotThemeConfig and how a configuration is
 * written back as one. Presets and saved themes go through applyThemeEntry on top of a current
 * configuration, and the two kinds treat missing keys differently. Snapshots go through
 * snapshotEntry, JSON text and restoreSnapshot, and carry gradients and images with them. Entries
 * with a missing or unreadable required value must throw std::invalid_argument instead of giving a
 * half-filled configuration.
 */
#include "features/hotspot_theme/model/theme_entry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

namespace qm {
namespace theme_entry_tests {

QColor argb(quint32 v) { return QColor::fromRgba(v); }

// An unknown name gives an empty map, so a mistyped preset shows up in the expectations and not
// here.
QVariantMap preset(const char* name) {
    for (const QVariantMap& p : kPresetThemes())
        if (p.value(QStringLiteral("name")).toString() == QLatin1String(name)) return p;
    return {};
}

TEST(ThemeEntry, PresetsAndSavedThemesSetTheShopTexts) {
    HotspotThemeConfig current;
    current.shopName = QStringLiteral("Tea House");
    current.description = QStringLiteral("Fresh");
    // Set so that a preset without a text gradient has something to clear.
    current.textGradient = ThemeGradient{argb(0xFF000000), argb(0xFFFFFFFF)};
    const HotspotThemeConfig snow = applyThemeEntry(current, preset("Snow"));
    EXPECT_EQ(snow.shopName, QStringLiteral(" ")) << "a preset's one space replaces the name";
    EXPECT_EQ(snow.fontFamily, QStringLiteral("Elegant"));
    EXPECT_FALSE(snow.useBackgroundPhoto) << "no bytes loaded yet";
    EXPECT_FALSE(snow.textGradient) << "a missing gradient clears it";
    const HotspotThemeConfig def = applyThemeEntry(current, preset("Default"));
    EXPECT_EQ(def.shopName, QStringLiteral("Tea House")) << "a preset without a name keeps it";
    EXPECT_EQ(def.description, QStringLiteral("Fresh"));
    const HotspotThemeConfig board = applyThemeEntry(current, preset("Price Board"));
    EXPECT_TRUE(board.showPriceList);
    EXPECT_EQ(board.priceRows.size(), 4);
    EXPECT_EQ(board.buttonStyle, QStringLiteral("Round"));

    QVariantMap saved = savedThemeEntry(current, QStringLiteral("Mine"));
    // Unlike a preset, where a missing text keeps the current one, a saved theme without this key
    // gives an empty description.
    saved.remove(QStringLiteral("desc"));
    // This lower-case value is not taken over: the result is "Round".
    saved.insert(QStringLiteral("buttonStyle"), QStringLiteral("glass"));
    const HotspotThemeConfig fromSaved = applyThemeEntry(HotspotThemeConfig{}, saved);
    EXPECT_EQ(fromSaved.shopName, QStringLiteral("Tea House"));
    EXPECT_EQ(fromSaved.description, QString()) << "a saved theme without desc empties it";
    EXPECT_EQ(fromSaved.buttonStyle, QStringLiteral("Round"));
    EXPECT_FALSE(fromSaved.textGradient) << "saved themes carry no gradients";

    // Starts from an entry that has just been applied without trouble, so the missing text colour
    // alone causes the throw.
    QVariantMap broken = saved;
    broken.remove(QStringLiteral("textColor"));
    EXPECT_THROW(applyThemeEntry(current, broken), std::invalid_argument);
}

TEST(ThemeEntry, StoredFormsAndSnapshots) {
    HotspotThemeConfig c;
    c.useBackgroundPhoto = true;
    c.backgroundBytes = QByteArray("original");
    c.showBusinessLogo = true;
    c.businessLogoBytes = QByteArray("logo");
    c.backgroundGradient = ThemeGradient{argb(0xFF112233), argb(0xFF445566)};
    c.buttonGradient = ThemeGradient{argb(0xFF0000CC), argb(0xFF000011), argb(0xFF777777)};
    // The second argument is what gets stored as the background; the configuration's own
    // "original" bytes must not appear.
    const QVariantMap snap = snapshotEntry(c, QByteArray("compressed"));
    EXPECT_EQ(snap.value(QStringLiteral("bgColor")).toString(), QStringLiteral("#ffffff"));
    EXPECT_EQ(snap.value(QStringLiteral("bgBase64")).toString(),
              QString::fromLatin1(QByteArray("compressed").toBase64()));
    EXPECT_FALSE(snap.contains(QStringLiteral("bgBytes")));
    EXPECT_EQ(snap.value(QStringLiteral("name")).toString(), QString());
    EXPECT_TRUE(snap.value(QStringLiteral("textGradient")).isNull());
    const QJsonObject json = QJsonObject::fromVariantMap(snap);
    EXPECT_TRUE(json.value(QStringLiteral("textGradient")).isNull());
    EXPECT_EQ(json.value(QStringLiteral("bgGradient")).toArray().size(), 2);

    // Goes through real JSON text, so the entry comes back with the types a stored file would
    // give: lists, strings and nulls.
    const QVariantMap stored = QJsonDocument::fromJson(QJsonDocument(json).toJson()).object().toVariantMap();
    const HotspotThemeConfig back = restoreSnapshot(HotspotThemeConfig{}, stored);
    EXPECT_EQ(back.backgroundBytes, QByteArray("compressed")) << "the background as uploaded";
    EXPECT_EQ(back.businessLogoBytes, QByteArray("logo"));
    ASSERT_TRUE(back.backgroundGradient);
    EXPECT_EQ(back.backgroundGradient->at(1).rgba(), 0xFF445566u) << "a snapshot restores its gradients";
    EXPECT_EQ(back.buttonGradient->size(), 3);
    EXPECT_FALSE(back.textGradient);

    QVariantMap single = stored;
    single.insert(QStringLiteral("bgGradient"), QVariantList{QStringLiteral("#112233")});
    EXPECT_FALSE(restoreSnapshot(HotspotThemeConfig{}, single).backgroundGradient) << "one colour is no gradient";
    // "#80112233" has an alpha of 80 hex, which is 128, yet the colour comes back opaque with 255.
    EXPECT_EQ(gradientFromStorage(QVariantList{QStringLiteral("#80112233"), QStringLiteral("#445566")})->at(0).alpha(),
              255);
    EXPECT_FALSE(gradientFromStorage(QStringLiteral("#112233")));
    EXPECT_TRUE(gradientToStorage(std::nullopt).isNull());

    QVariantMap badBase64 = stored;
    // The percent sign is outside the Base64 alphabet, so decoding has to fail and not yield an
    // empty logo.
    badBase64.insert(QStringLiteral("logoBase64"), QStringLiteral("%%%"));
    EXPECT_THROW(decodeThemeEntry(badBase64), std::invalid_argument);
    QVariantMap badColour = stored;
    badColour.insert(QStringLiteral("textColor"), QStringLiteral("blue"));
    EXPECT_THROW(decodeThemeEntry(badColour), std::invalid_argument);
}

} // namespace theme_entry_tests
} // namespace qm
