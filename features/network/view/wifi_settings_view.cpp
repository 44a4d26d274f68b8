#include "features/network/view/wifi_settings_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "features/network/viewmodel/wifi_view_model.h"
#include "features/network/widgets/wifi_settings_body.h"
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
        if (leave_) leave_();
    });
    bl->addWidget(back);
    auto* title = new QLabel(l.text("wifiTitle"), bar);
    title->setTextFormat(Qt::PlainText);
    DesktopTheme::style(title, DesktopTheme::Type::title);
    title->setAlignment(Qt::AlignCenter);
    bl->addWidget(title, 1);
    auto* refresh = new QToolButton(bar);
    refresh->setObjectName(QStringLiteral("wifiRefresh"));
    refresh->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text));
    refresh->setAutoRaise(true);
    bl->addWidget(refresh);
    col->addWidget(bar);
    col->addWidget(DesktopTheme::divider(false, this));
    body_ = new WifiSettingsBody(vm, WifiScreenForm::narrow, this);
    col->addWidget(body_, 1);
    body_->bindRefresh(refresh);
}

} // namespace qm
