/*
 * Places the Wi-Fi settings body in a titled desktop scaffold with a refresh button; the
 * constructor does all the wiring, and the body works with the view model from then on.
 */
#include "features/network/view_desktop/wifi_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "features/network/viewmodel/wifi_view_model.h"
#include "features/network/widgets/wifi_settings_body.h"
#include "l10n/app_localizations.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

WifiDesktopView::WifiDesktopView(WifiViewModel& vm, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("wifiPanel"));
    const auto& l = AppLocalizations::current();
    body_ = new WifiSettingsBody(vm, WifiScreenForm::desktop);
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("wifiRefresh"));
    refresh->setToolTip(l.text("wifiRefresh"));
    refresh->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent));
    refresh->setAutoRaise(true);
    // The view connects no click handler of its own, so the button depends on this call to be tied
    // to the body.
    body_->bindRefresh(refresh);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(new DesktopScaffold(l.text("wifiTitle"), body_, {refresh}));
}

} // namespace qm
