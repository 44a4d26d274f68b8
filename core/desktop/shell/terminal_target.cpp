#include "core/desktop/shell/terminal_target.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"

#include "l10n/app_localizations.h"

#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

TerminalTarget terminalTargetFor(const QJsonObject& router) {
    TerminalTarget t;
    t.remote = router.value(QStringLiteral("mode")).toString() == QLatin1String("remote");
    if (t.remote) {
        const QString remoteIp = router.value(QStringLiteral("remote_ip")).toString();
        t.host = remoteIp.section(QLatin1Char('/'), 0, 0);
    } else {
        t.host = router.value(QStringLiteral("router_ip")).toString();
    }
    t.username = router.value(QStringLiteral("username")).toString();
    t.password = router.value(QStringLiteral("password")).toString();
    return t;
}

NoRouterSelectedView::NoRouterSelectedView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("noRouterSelected"));
    auto* col = new QVBoxLayout(this);
    col->addStretch();
    auto* icon = new QLabel(this);
    AppIcons::show(icon, QStringLiteral("router"), 48, DesktopTheme::secondaryText, QStyle::SP_DriveNetIcon);
    col->addWidget(icon, 0, Qt::AlignHCenter);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("noRouterSelectedTitle"));
    title_->setAlignment(Qt::AlignCenter);
    DesktopTheme::setType(title_, DesktopTheme::Type::subtitle);
    col->addWidget(title_);
    hint_ = new QLabel(this);
    hint_->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTone(hint_, DesktopTheme::Tone::muted);
    col->addWidget(hint_);
    col->addStretch();
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { retranslate(); });
    retranslate();
}

void NoRouterSelectedView::retranslate() {
    const auto& l10n = AppLocalizations::current();
    title_->setText(l10n.text("noRouterSelected"));
    hint_->setText(l10n.text("terminalPickRouterFirst"));
}

} // namespace qm
