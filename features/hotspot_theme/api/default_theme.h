#pragma once

#include "features/hotspot_theme/model/theme_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace qm {

inline constexpr const char* kThemeVersion = "qm-theme-v1";
inline constexpr const char* kStatusMarkerVersion = "qm-status-v4";
inline constexpr const char* kThemeLookFile = "theme.json";
inline constexpr const char* kThemeMarkerFile = "quillmeade-version.txt";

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
// The object of a look file; none when the bytes are not UTF-8 JSON holding an object.
std::optional<QJsonObject> themeLookEntry(const QByteArray& bytes);
// The version marker "quillmeade-version.txt".
QString themeMarkerBody(const QDateTime& time, const QString& lookHash);

// Readers of a marker.
std::optional<QString> statusVersionFromMarker(const std::optional<QString>& text);
std::optional<QString> themeVersionFromMarker(const QString& text);
std::optional<QString> themeLookFromMarker(const std::optional<QString>& text);
bool themeMarkerIsCurrent(const std::optional<QString>& text);

// The look parts of a login page, with and without its title and description.
QString themeLookFingerprint(const QString& html);
QString themeLookWithoutShopText(const QString& html);
std::optional<QString> themeShopNameOf(const QString& html);
QString themeShopDescOf(const QString& html);

// The application's theme assets: the login template and the product logo.
struct HotspotThemeAssets {
    QString loginTemplate;
    QString logoDataUri; // empty when the picture cannot be read

    // Throws AppException when the template cannot be read.
    static HotspotThemeAssets load();
};

// The default pages of the hotspot.
class DefaultThemeBuilder {
public:
    // The login page of a router that has no theme yet; the same text each time.
    // Throws AppException when the template cannot be read.
    static QString generateLoginHtml();
    // The pages of the default theme in upload form; `stamp` versions their pictures.
    static QString statusHtml(const HotspotThemeConfig& config, const QString& stamp);
    static QString logoutHtml();
    static QString errorHtml();
    static QString aloginHtml();
    // A file of the theme's assets ("md5.js", "img/qm-logo.png", ...); empty when missing.
    static QByteArray asset(const QString& name);
    // The fixed style block of the default login page.
    static QString defaultStyle();
};

} // namespace qm
