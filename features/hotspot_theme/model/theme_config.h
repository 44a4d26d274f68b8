#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace qm {

using ThemeGradient = QList<QColor>;

// One line of the price list; both fields are free text.
struct PriceRow {
    QString label;
    QString price;

    static PriceRow fromJson(const QVariant& value);
    static QList<PriceRow> listFromJson(const QVariant& value);
    QVariantMap toJson() const;
    bool isEmpty() const;
    PriceRow copyWith(std::optional<QString> label = std::nullopt, std::optional<QString> price = std::nullopt) const;
    // "PriceRow(label, price)".
    QString toString() const;
    bool operator==(const PriceRow& other) const { return label == other.label && price == other.price; }
};

// What `HotspotThemeConfig::copyWith` changes: a given field replaces the old
// value; a set clear flag makes its field none, whatever is given for it.
struct HotspotThemeChanges {
    std::optional<QString> shopName;
    std::optional<QString> description;
    std::optional<QString> fontFamily;
    std::optional<QString> fontSize;
    std::optional<bool> isItalic;
    std::optional<QString> loginMode;
    std::optional<QString> buttonStyle;
    std::optional<QColor> backgroundColor;
    std::optional<QColor> textColor;
    std::optional<QColor> buttonColor;
    std::optional<ThemeGradient> backgroundGradient;
    std::optional<ThemeGradient> textGradient;
    std::optional<ThemeGradient> buttonGradient;
    std::optional<double> cardOpacity;
    std::optional<bool> showCard;
    std::optional<bool> useBackgroundPhoto;
    std::optional<QString> backgroundFitMode;
    std::optional<QByteArray> backgroundBytes;
    std::optional<bool> showBusinessLogo;
    std::optional<QByteArray> businessLogoBytes;
    std::optional<bool> showPriceList;
    std::optional<QString> priceListTitle;
    std::optional<QList<PriceRow>> priceRows;
    bool clearBackgroundBytes = false;
    bool clearBackgroundGradient = false;
    bool clearBusinessLogoBytes = false;
    bool clearButtonGradient = false;
    bool clearTextGradient = false;
};

// The whole look of the hotspot pages a shop designs.
struct HotspotThemeConfig {
    QString shopName = QStringLiteral("Wifi Shop");
    QString description;
    QString fontFamily = QStringLiteral("Modern");
    QString fontSize = QStringLiteral("Medium");
    bool isItalic = false;
    QString loginMode = QStringLiteral("both");
    QString buttonStyle = QStringLiteral("Round");
    QColor backgroundColor = QColor::fromRgba(0xFFFFFFFF);
    QColor textColor = QColor::fromRgba(0xFF343A40);
    QColor buttonColor = QColor::fromRgba(0xFF007BFF);
    std::optional<ThemeGradient> backgroundGradient;
    std::optional<ThemeGradient> textGradient;
    std::optional<ThemeGradient> buttonGradient;
    double cardOpacity = 0.95;
    bool showCard = false;
    bool useBackgroundPhoto = false;
    QString backgroundFitMode = QStringLiteral("cover");
    std::optional<QByteArray> backgroundBytes;
    bool showBusinessLogo = false;
    std::optional<QByteArray> businessLogoBytes;
    bool showPriceList = false;
    QString priceListTitle;
    QList<PriceRow> priceRows;

    HotspotThemeConfig copyWith(const HotspotThemeChanges& changes = {}) const;

    // "#rrggbb", alpha dropped.
    static QString hex(const QColor& colour);
    // "#" becomes "0xFF" and the text is read as an integer (hexadecimal after
    // "0x", decimal otherwise); throws std::invalid_argument when it does not read.
    static QColor parseHex(const QString& text);
    // The value when it names a button style, else "Round".
    static QString buttonStyleOf(const QVariant& value);
    static const QStringList& buttonStyles();
};

// A named colour or gradient of the colour picker.
struct ThemeSwatch {
    QString name;
    QColor color;
    std::optional<ThemeGradient> gradient;

    static ThemeSwatch fromMap(const QVariantMap& entry);
};

// The ten ready-made themes of the library, as theme entries (a fresh copy).
QList<QVariantMap> kPresetThemes();
// The 60 colours and gradients of the colour picker.
const QList<QVariantMap>& kMasterColors();
// The name of the first palette entry of that colour, else "Custom".
QString swatchNameFor(const QColor& colour);
// The palette entries of a category, in table order.
QList<ThemeSwatch> swatchesIn(const QString& category);

} // namespace qm
