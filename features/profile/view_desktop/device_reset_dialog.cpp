#include "features/profile/view_desktop/device_reset_dialog.h"

#include "features/profile/viewmodel/device_reset.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "features/profile/view_desktop/profile_widgets.h"
#include "l10n/app_localizations.h"

#include <QPointer>
#include <QStyle>

namespace qm {

DeviceResetDialog::DeviceResetDialog(QWidget* parent) : QDialog(parent) {
    const auto& l = AppLocalizations::current();
    profileview::buildDangerConfirm(
        this, {QStringLiteral("deviceReset"),
               AppIcons::icon(QStringLiteral("lock_reset"), DesktopTheme::warning, QStyle::SP_BrowserReload), 40,
               DesktopTheme::warning, l.text("authResetDeviceTitle"), l.text("authResetDeviceBody"),
               l.text("authResetDeviceCancel"), l.text("authResetDeviceConfirm")});
}

QCoro::Task<> confirmDeviceResetDesktop(QWidget* page, MemberSession* auth, std::function<void()> leave) {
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
