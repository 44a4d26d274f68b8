#pragma once

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace qm {

// The look of the hotspot pages, as far as the default theme needs it.
struct HotspotThemeConfig {
    QString shopName = QStringLiteral("Wifi Shop");
    QString description;
    QString fontFamily = QStringLiteral("Modern");
    QString fontSize = QStringLiteral("Medium");
    bool isItalic = false;
    QString loginMode = QStringLiteral("both");
    QString buttonStyle = QStringLiteral("Round");
    QColor backgroundColor = QColor(0xFF, 0xFF, 0xFF);
    QColor textColor = QColor(0x34, 0x3A, 0x40);
    QColor buttonColor = QColor(0x00, 0x7B, 0xFF);
    double cardOpacity = 0.95;
    bool showCard = false;
    bool useBackgroundPhoto = false;
    QString backgroundFitMode = QStringLiteral("cover");
    bool showBusinessLogo = false;
    bool showPriceList = false;
    QString priceListTitle;
};

inline constexpr const char* kThemeVersion = "qm-theme-v1";
inline constexpr const char* kStatusMarkerVersion = "qm-status-v4";

// "#rrggbb" of a colour.
QString themeColorText(const QColor& c);
// The upload time as the look file and the marker write it (UTC, ISO-8601, ms, "Z").
QString themeAppliedText(const QDateTime& time);
// The look entry of a configuration.
QJsonObject themeLookEntryOf(const HotspotThemeConfig& config);
// The look file "theme.json": the entry with "theme", "applied", "bgSize" and "logoSize", keys sorted, compact.
QByteArray themeLookBytes(const QJsonObject& entry, const QDateTime& time,
                          std::optional<qint64> backgroundSize = std::nullopt,
                          std::optional<qint64> logoSize = std::nullopt);
// SHA-1 of the look file, 40 lower-case hex digits.
QString themeLookHash(const QByteArray& bytes);
// The version marker "quillmeade-version.txt".
QString themeMarkerBody(const QDateTime& time, const QString& lookHash);

// The default pages of the hotspot.
class DefaultThemeBuilder {
public:
    // The login page: the login template with the look and the portal login script.
    static QString generateLoginHtml(const HotspotThemeConfig& config = {});
    // The status page; `stamp` versions its asset references.
    static QString statusHtml(const HotspotThemeConfig& config, const QString& stamp);
    static QString logoutHtml();
    static QString errorHtml();
    static QString aloginHtml();
    // A file of the theme's assets ("md5.js", "img/qm-logo.png", ...); empty when missing.
    static QByteArray asset(const QString& name);
};

} // namespace qm
