#pragma once

#include "features/hotspot_theme/model/theme_config.h"

#include <QString>

namespace qm {

// "&", "<", ">", the double quote and "'" as entities, in that order.
QString escapeHtml(const QString& text);

// The price card under the login box; empty when hidden or every row is blank.
QString buildPriceListHtml(const QList<PriceRow>& rows, bool show, const QString& title);

// A preview's pictures as data addresses (empty when not shown); made once
// per picture, not per page.
struct PreviewPictures {
    QString background;
    QString logo;
    static PreviewPictures of(const HotspotThemeConfig& theme);
};

// The five pages of the hotspot made from a theme. Upload pages refer to the
// theme directory's pictures with "?v=" and keep the router's variables;
// preview pages embed the pictures.
class HotspotThemeHtml {
public:
    // A preview page takes its pictures from `pictures` when given, else makes them.
    static QString login(const HotspotThemeConfig& theme, const QString& version, bool forUpload,
                         const QString& previewLogo, const QString& loginTemplate,
                         const PreviewPictures* pictures = nullptr);
    static QString status(const HotspotThemeConfig& theme, const QString& version, bool forUpload = false,
                          const PreviewPictures* pictures = nullptr);
    static QString alogin(const HotspotThemeConfig& theme, const QString& version, bool forUpload = false,
                          const PreviewPictures* pictures = nullptr);
    static QString logout(const HotspotThemeConfig& theme, const QString& version, bool forUpload = false,
                          const PreviewPictures* pictures = nullptr);
    static QString error(const HotspotThemeConfig& theme, const QString& version, bool forUpload = false,
                         const PreviewPictures* pictures = nullptr);

    // The text without the router's conditional blocks and variables.
    static QString stripRouterVariables(const QString& text);
    // A preview page with its pictures put in as data addresses.
    static QString withPreviewPictures(const QString& html, const PreviewPictures& pictures);

    // The fit mode as CSS takes it: "contain", else "cover".
    static QString fitModeOf(const QString& mode);
    // The darker shade of a colour: HSL lightness lowered by 0.1.
    static QColor darker(const QColor& colour);
    // WCAG 2.0 relative luminance.
    static double luminance(const QColor& colour);
    // The shortest decimal that reads back as the number, with a digit after the point.
    static QString decimalText(double value);

    // Shared by the default login page.
    static QString loggedInRedirect();
    static QString chapForm();
    // Steps the login and the default page share: inline scripts out, the
    // login script in, the form tag replaced and, for upload pages, the redirect.
    static QString finishLoginPage(QString html, const QString& script, bool forUpload);
};

} // namespace qm
