/*
 * Asks whether traffic tracking should be switched on or off and, after a yes, writes the flag
 * through the view model. askTrafficTrackingChange does the work and ends as declined, failed or
 * changed; the two wrappers reduce that to a bool, and one of them also shows the write error. The
 * screen and the view model may be destroyed during a wait, so they are held by guarded pointers
 * and checked again after it.
 */
#include "features/settings/api/traffic_tracking_confirm.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/settings/api/confirm_buttons.h"
#include "features/settings/api/router_flag_view_model.h"
#include "l10n/app_localizations.h"

#include <QCoroSignal>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace qm {

namespace traffic_confirm_detail {
namespace {

QString ttText(const char* key) { return AppLocalizations::current().text(key); }

QDialog* makeDialog(QWidget* parent, bool enable) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("ttConfirmDialog"));
    const QString title = ttText(enable ? "ttEnableTitle" : "ttDisableTitle");
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    auto* heading = plainLabel(title);
    DesktopTheme::setType(heading, DesktopTheme::Type::dialogTitle);
    col->addWidget(heading);
    auto* body = plainLabel(ttText(enable ? "ttEnableText" : "ttDisableText"), QString(), PlainLabelLook{.wrap = true});
    body->setObjectName(QStringLiteral("ttConfirmText"));
    body->setFixedWidth(380);
    col->addWidget(body);
    addNoYesButtons(dialog, col, ttText("ttCancel"), QStringLiteral("ttConfirmCancel"),
                    ttText(enable ? "ttEnable" : "ttDisable"), QStringLiteral("ttConfirmYes"),
                    enable ? DesktopTheme::success : DesktopTheme::error);
    return dialog;
}

} // namespace
} // namespace traffic_confirm_detail

QCoro::Task<FlagChangeEnd> askTrafficTrackingChange(QWidget* context, RouterFlagViewModel* viewModel, bool enable) {
    // The parameters are raw pointers that would dangle if their objects went away during an
    // await; these turn null instead.
    QPointer<QWidget> screen(context);
    QPointer<RouterFlagViewModel> vm(viewModel);
    if (!screen || !vm) co_return FlagChangeEnd::declined;
    // The answer belongs to the router the question was asked on.
    const std::optional<RouterModel> asked = vm->selection().selectedRouter();
    QPointer<QDialog> dialog(traffic_confirm_detail::makeDialog(context, enable));
    // open() returns at once, so the wait below suspends the coroutine and does not block in a
    // nested event loop as exec() would.
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog is a child of the screen and is destroyed with it, so a missing dialog counts as
    // a no.
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) {
        dialog->hide();
        // Deletion is left to the event loop because the coroutine may be resuming from inside the
        // dialog's own finished signal.
        dialog->deleteLater();
    }
    if (!yes || !screen || !vm) co_return FlagChangeEnd::declined;
    // Nothing is written without a router or while another write runs.
    if (!vm->routerId() || vm->saving()) co_return FlagChangeEnd::failed;
    // If the question was asked on router A and B is selected when the yes arrives, nothing is
    // written to B and the refusal carries A's name.
    if (asked && vm->routerId() != asked->id) {
        vm->refuseSwitched(asked->name);
        co_return FlagChangeEnd::failed;
    }
    co_await vm->setEnabled(enable);
    // Without the view model the outcome of the write can't be read, so it is reported as failed.
    if (!vm) co_return FlagChangeEnd::failed;
    co_return vm->writeError() ? FlagChangeEnd::failed : FlagChangeEnd::changed;
}

QCoro::Task<bool> confirmTrafficTrackingDesktop(QWidget* context, RouterFlagViewModel* viewModel, bool enable) {
    const FlagChangeEnd end = co_await askTrafficTrackingChange(context, viewModel, enable);
    // A refusal by the user and a failed write both give false, and no message is shown here.
    co_return end == FlagChangeEnd::changed;
}

QCoro::Task<bool> confirmTrafficTracking(QWidget* context, RouterFlagViewModel* viewModel, bool enable) {
    QPointer<QWidget> screen(context);
    QPointer<RouterFlagViewModel> vm(viewModel);
    const FlagChangeEnd end = co_await askTrafficTrackingChange(context, viewModel, enable);
    // The message needs the view model's error text, so a failure without one ends without a snack
    // bar.
    if (end == FlagChangeEnd::failed && screen && vm && vm->writeError()) {
        SnackBarOptions options;
        options.backgroundColor = DesktopTheme::error;
        showFloatingSnackBar(screen.data(),
                             traffic_confirm_detail::ttText("dashTrafficChangeFailed") + *vm->writeError(), options);
    }
    co_return end == FlagChangeEnd::changed;
}

} // namespace qm
