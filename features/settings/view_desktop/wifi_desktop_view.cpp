/*
 * Puts the Wi-Fi settings body into a desktop scaffold and adds a refresh button to its header.
 * The body holds the settings and decides when a refresh is allowed; the view passes clicks to it
 * and mirrors that decision on the button.
 */
#include "features/settings/view_desktop/wifi_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/lifecycle/first_show.h"
#include "features/settings/viewmodel/wifi_view_model.h"
#include "features/settings/widgets/wifi_settings_body.h"
#include "l10n/app_localizations.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

WifiDesktopView::WifiDesktopView(WifiViewModel& vm, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("wifiPanel"));
    const auto& l = AppLocalizations::current();
    body_ = new WifiSettingsBody(vm, WifiScreenForm::desktop);
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("wifiRefresh"));
    refresh_->setToolTip(l.text("wifiRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, body_, [this] { body_->refresh(); });
    connect(body_, &WifiSettingsBody::stateChanged, refresh_,
            [this] { refresh_->setEnabled(body_->refreshAllowed()); });
    // stateChanged reports later changes only, so the button's first state is set by hand.
    refresh_->setEnabled(body_->refreshAllowed());
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(new DesktopScaffold(l.text("wifiTitle"), body_, {refresh_}));
}

// The first read waits for the show event, not the constructor, so a panel that is built but not
// opened starts no read from here.
void WifiDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The view model outlives the screen; the screen lives while the read starts.
    startOnFirstShow(
        this, started_, [this] { return body_->viewModel().refresh(); }, QStringLiteral("WIFI"));
}

} // namespace qm
