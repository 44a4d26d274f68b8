/*
 * Builds the narrow Wi-Fi screen: a top bar with a back and a refresh button, above a
 * WifiSettingsBody that takes the remaining height. The bar keeps no data of its own; its refresh
 * button calls the body and follows what the body allows each time the body emits stateChanged.
 * The first read is started by the show event, not by the constructor.
 */
#include "features/settings/view/wifi_settings_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/lifecycle/first_show.h"
#include "features/settings/viewmodel/wifi_view_model.h"
#include "features/settings/widgets/wifi_settings_body.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

WifiSettingsView::WifiSettingsView(WifiViewModel& vm, std::function<void()> leave, QWidget* parent)
    : QWidget(parent), leave_(std::move(leave)) {
    setObjectName(QStringLiteral("wifiScreen"));
    DesktopTheme::fill(this, DesktopTheme::surface);
    const auto& l = AppLocalizations::current();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("wifiTopBar"));
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("wifiBack"));
    back->setIcon(AppIcons::icon(QStringLiteral("arrow_back"), DesktopTheme::text));
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] {
        // leave_ may be empty; calling an empty std::function would throw, so the button then does
        // nothing.
        if (leave_) leave_();
    });
    bl->addWidget(back);
    auto* title = new QLabel(l.text("wifiTitle"), bar);
    title->setTextFormat(Qt::PlainText);
    DesktopTheme::style(title, DesktopTheme::Type::title);
    title->setAlignment(Qt::AlignCenter);
    bl->addWidget(title, 1);
    refresh_ = new QToolButton(bar);
    refresh_->setObjectName(QStringLiteral("wifiRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text));
    refresh_->setAutoRaise(true);
    bl->addWidget(refresh_);
    col->addWidget(bar);
    col->addWidget(DesktopTheme::divider(false, this));
    body_ = new WifiSettingsBody(vm, WifiScreenForm::narrow, this);
    col->addWidget(body_, 1);
    connect(refresh_, &QToolButton::clicked, body_, [this] { body_->refresh(); });
    connect(body_, &WifiSettingsBody::stateChanged, refresh_,
            [this] { refresh_->setEnabled(body_->refreshAllowed()); });
    // The signal tells only of later changes, so the button is set once by hand here; otherwise it
    // would stay enabled until the first change.
    refresh_->setEnabled(body_->refreshAllowed());
}

// Qt sends this event again whenever the screen is shown after being hidden, so started_ is passed
// along to tell the first show from the rest.
void WifiSettingsView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The view model outlives the screen; the screen lives while the read starts.
    startOnFirstShow(
        this, started_, [this] { return body_->viewModel().refresh(); }, QStringLiteral("WIFI"));
}

} // namespace qm
