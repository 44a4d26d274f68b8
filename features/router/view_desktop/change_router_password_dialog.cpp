/*
 * Runs a password change for one fixed router record in a modal dialog that passes from a form to
 * a result page. submit() starts the change, the completion callback stores the result, and
 * showResult() then swaps the form for the outcome and a close button. That swap happens once, as
 * a stored result blocks further submits. showChangeRouterPasswordDialog() creates the dialog,
 * waits for it to finish and deletes it.
 */
#include "features/router/view_desktop/change_router_password_dialog.h"

#include "core/utils/async.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/router/view_desktop/change_router_password_p.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "features/router/view_desktop/password_widgets.h"
#include "features/router/viewmodel/router_password_change_view_model.h"
#include "features/router/viewmodel/router_view_model.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace routerview {

// The record is kept for the life of the dialog, so a later change of the selected router does not
// alter which one is being changed.
ChangePasswordDialog::ChangePasswordDialog(RouterViewModel& vm, RouterModel router, QWidget* parent)
    : QDialog(parent), change_(new RouterPasswordChangeViewModel(vm, this)), router_(std::move(router)) {
    const auto& l = AppLocalizations::current();
    setObjectName(QStringLiteral("changeRouterPasswordDialog"));
    setModal(true);
    frameDialog(this);
    setMinimumWidth(420);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                                DesktopTheme::spaceL);
    column_->setSpacing(DesktopTheme::spaceSPlus);
    title_ = new WrappingLabel(l.text("rtrChangePasswordTitle"), this);
    title_->setObjectName(QStringLiteral("changePasswordTitle"));
    title_->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(title_, DesktopTheme::Type::dialogTitle);
    column_->addWidget(title_);

    // The fields, the busy row and the first buttons share this parent, so showResult() can take
    // them all away in one step.
    form_ = new QWidget(this);
    auto* col = new QVBoxLayout(form_);
    col->setContentsMargins(DesktopTheme::noMargins);
    newPassword_ = passwordField(QStringLiteral("newPassword"), l.text("rtrNewPassword"), form_, col);
    confirm_ = passwordField(QStringLiteral("confirmNewPassword"), l.text("rtrConfirmNewPassword"), form_, col);
    error_ = passwordErrorLine(form_, col);
    busyRow_ = new QWidget(form_);
    auto* busyCol = new QVBoxLayout(busyRow_);
    busyCol->setContentsMargins(DesktopTheme::noMargins);
    auto* bar = new QProgressBar(busyRow_);
    // Equal bounds of 0 give a moving bar without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    busyCol->addWidget(bar);
    auto* step = new QLabel(l.text("rtrStepChecking"), busyRow_);
    step->setTextFormat(Qt::PlainText);
    busyCol->addWidget(step);
    busyRow_->hide();
    col->addWidget(busyRow_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(l.text("cancel"), form_);
    cancel_->setObjectName(QStringLiteral("changePasswordCancel"));
    cancel_->setProperty("kind", QStringLiteral("secondary"));
    // Auto default is off for both buttons, so Enter in a password field does not press one of
    // them through QDialog's own default button handling.
    cancel_->setAutoDefault(false);
    // reject() is virtual, so this reaches the override below and a click is ignored while a
    // change is running.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    confirmButton_ = new QPushButton(l.text("rtrConfirm"), form_);
    confirmButton_->setObjectName(QStringLiteral("changePasswordConfirm"));
    confirmButton_->setAutoDefault(false);
    connect(confirmButton_, &QPushButton::clicked, this, [this] { submit(); });
    buttons->addWidget(confirmButton_);
    col->addLayout(buttons);
    column_->addWidget(form_);
    // The empty argument stands for the start callback: this dialog takes one result at most, so
    // there is no earlier outcome to clear.
    followPasswordChange(*change_, this, {newPassword_, confirm_, error_, cancel_, confirmButton_, busyRow_}, {},
                         [this] {
                             result_ = change_->result();
                             showResult();
                         });
}

void ChangePasswordDialog::submit() {
    // result_ is tested before the fields are read, because after showResult() they are queued for
    // deletion.
    if (change_->busy() || result_) return;
    detach(change_->submit(router_, newPassword_->text(), confirm_->text()), QStringLiteral("ROUTER PASSWORD"));
}

// Must run after result_ is set, and once, since it dereferences result_ and gives up the form.
void ChangePasswordDialog::showResult() {
    const auto& l = AppLocalizations::current();
    const bool success = result_->outcome == PasswordChangeOutcome::success;
    title_->setText(success ? l.text("rtrPasswordChanged") : l.text("rtrError"));
    form_->hide();
    // The deletion waits until control is back in the event loop, so calls still in progress on
    // the form's widgets can end first. Hiding the form frees its space in the column at once.
    form_->deleteLater();
    form_ = nullptr;
    column_->addWidget(outcomeContent(*result_, false, this));
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(l.text("close"), this);
    close->setObjectName(QStringLiteral("changePasswordClose"));
    close->setAutoDefault(false);
    // Success and failure both end in accept(), as the function that opens the dialog does not
    // look at the answer.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    column_->addLayout(row);
}

bool ChangePasswordDialog::busy() const { return change_->busy(); }

void ChangePasswordDialog::reject() {
    // QDialog sends Escape and the window's close button here too, so all these ways out are
    // refused until the change has ended and its outcome can be shown.
    if (change_->busy()) return;
    QDialog::reject();
}

} // namespace routerview

QCoro::Task<> showChangeRouterPasswordDialog(QWidget* parent, RouterViewModel& routerVm, RouterModel router) {
    // The parent may destroy the dialog while this coroutine is suspended. The QPointer is then
    // null and the deletion below is skipped.
    QPointer<routerview::ChangePasswordDialog> dialog =
        new routerview::ChangePasswordDialog(routerVm, std::move(router), parent);
    co_await openDialogAndWait(dialog);
    if (dialog) dialog->deleteLater();
}

} // namespace qm
