#include "features/profile/view_desktop/device_reset_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "features/auth/service/device_reset.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "features/profile/view_desktop/profile_widgets.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

DeviceResetDialog::DeviceResetDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("deviceResetDialog"));
    const auto& l = AppLocalizations::current();
    setWindowTitle(l.text("authResetDeviceTitle"));
    auto* lay = new QVBoxLayout(this);
    auto* icon = new QLabel;
    icon->setPixmap(profileview::tintedPixmap(style()->standardIcon(QStyle::SP_BrowserReload), 40, QColor(0xF5, 0x7C, 0x00)));
    lay->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(l.text("authResetDeviceTitle"));
    title->setObjectName(QStringLiteral("deviceResetTitle"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    lay->addWidget(title, 0, Qt::AlignHCenter);
    auto* body = new QLabel(l.text("authResetDeviceBody"));
    body->setObjectName(QStringLiteral("deviceResetBody"));
    body->setWordWrap(true);
    lay->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(l.text("authResetDeviceCancel"));
    cancel->setObjectName(QStringLiteral("deviceResetCancel"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* confirm = new QPushButton(l.text("authResetDeviceConfirm"));
    confirm->setObjectName(QStringLiteral("deviceResetConfirm"));
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 4px; padding: 6px 16px; }")
                               .arg(DesktopTheme::error.name()));
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    lay->addLayout(buttons);
    setMinimumWidth(380);
}

QCoro::Task<> confirmDeviceResetDesktop(QWidget* page, AuthViewModel* auth, std::function<void()> leave) {
    QPointer<QWidget> shown(page);
    auto* dialog = new DeviceResetDialog(page);
    QPointer<DeviceResetDialog> guard(dialog);
    const int result = co_await openDialogAndWait(dialog);
    if (guard) guard->deleteLater();
    if (result != QDialog::Accepted || !shown) co_return;
    std::function<bool()> stillShown = [shown] { return !shown.isNull(); };
    co_await DeviceReset::perform(auth, std::move(stillShown), std::move(leave));
}

} // namespace qm
