/*
 * Asks whether a router should be removed, has the view model forget it and reports the result in
 * a snack bar. It is one coroutine with two waits, first for the dialog and then for the removal.
 * The panel or the dialog can be destroyed during either wait, so both are held in QPointers and
 * tested again before they are used.
 */
#include "features/router/view_desktop/router_removal_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/router/viewmodel/router_view_model.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

// The quotes are part of the inserted value: for a router called Shop, {name} in the translated
// text becomes "Shop" with its quotation marks.
QString removeRouterQuestion(const QString& name) {
    const auto& l = AppLocalizations::current();
    const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
    return l.text("rtrRemoveQuestion").replace(QStringLiteral("{name}"), quoted);
}

// The panel pointer and the router are taken by value, so they live in the coroutine's frame and
// do not depend on the caller's variables. `routers` is a plain pointer and must outlive the
// removal.
QCoro::Task<> confirmAndForgetRouter(QPointer<QWidget> panel, RouterViewModel* routers, RouterModel router) {
    if (!panel) co_return;
    const auto& l = AppLocalizations::current();
    QPointer<QDialog> dialog = new QDialog(panel);
    dialog->setObjectName(QStringLiteral("removeRouterDialog"));
    frameDialog(dialog, true);
    // The frame includes a shadow margin on the left and on the right, so twice the margin is
    // added to leave 420 px for the dialog itself.
    dialog->setFixedWidth(420 + 2 * dialogShadowMargin());
    auto* col = new QVBoxLayout(dialog.data());
    auto* title = new QLabel(l.text("rtrRemoveTitle"), dialog);
    title->setObjectName(QStringLiteral("removeRouterTitle"));
    title->setTextFormat(Qt::PlainText);
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    col->addWidget(title);
    auto* body = new WrappingLabel(removeRouterQuestion(router.name), dialog);
    body->setObjectName(QStringLiteral("removeRouterText"));
    body->setTextFormat(Qt::PlainText);
    DesktopTheme::style(body, DesktopTheme::Type::body);
    col->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(l.text("rtrRemoveCancel"), dialog);
    cancel->setObjectName(QStringLiteral("removeRouterCancel"));
    cancel->setProperty("kind", QStringLiteral("secondary"));
    // Without this, Qt may let the Enter key press the button as the dialog's default; both
    // buttons turn it off, so an answer takes a deliberate choice.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    auto* confirm = new QPushButton(l.text("rtrRemoveConfirm"), dialog);
    confirm->setObjectName(QStringLiteral("removeRouterConfirm"));
    confirm->setProperty("kind", QStringLiteral("danger"));
    confirm->setAutoDefault(false);
    QObject::connect(confirm, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    centreDialogOn(dialog, panel->window());

    const int answer = co_await openDialogAndWait(dialog);
    // The dialog is a child of the panel and may have died with it during the wait; the QPointer
    // is null then.
    if (dialog) dialog->deleteLater();
    // Only the confirm button yields Accepted. Cancelling or dismissing the dialog ends here,
    // before anything has been changed.
    if (!panel || answer != QDialog::Accepted) co_return;
    const std::optional<QString> error = co_await routers->forgetRouter(std::move(router));
    // By now the removal has run whether or not the panel is still there; only the message is
    // dropped when the panel is gone or hidden.
    if (!panel || !panel->isVisible()) co_return;
    SnackBarOptions options;
    options.duration = std::chrono::milliseconds(4000);
    // An error text means failure and picks both the colour and the message; an empty optional
    // means success.
    options.backgroundColor = error ? DesktopTheme::error : DesktopTheme::success;
    showFloatingSnackBar(panel, error.value_or(AppLocalizations::current().text("rtrRemoved")), options);
}

} // namespace qm
