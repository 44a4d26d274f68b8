#include "features/hotspot_theme/widgets/theme_preview_surface.h"

#include "core/desktop/theme/desktop_theme.h"
#include "features/hotspot_theme/model/default_theme.h"
#include "l10n/app_localizations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qm {

void ThemePreviewSurface::show(const std::optional<QString>& html, int stamp) {
    if (!html) {
        html_.reset();
        stamp_ = -1;
        load(std::nullopt);
        return;
    }
    if (stamp == stamp_ && html_) return;
    stamp_ = stamp;
    html_ = html;
    ++loads_;
    load(html_);
}

ThemePreviewStandIn::ThemePreviewStandIn(QWidget* parent) : ThemePreviewSurface(parent) {
    setObjectName(QStringLiteral("themePreview"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("themePreviewText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    DesktopTheme::style(text_, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
    col->addWidget(text_);
    load(std::nullopt);
}

void ThemePreviewStandIn::load(const std::optional<QString>& html) {
    if (!html) {
        text_->setText(AppLocalizations::current().text("themePreviewBuilding"));
        return;
    }
    text_->setText(themeShopNameOf(*html).value_or(QString()));
}

} // namespace qm
