/*
 * Asks for a router's user name and password after the saved ones were refused, and lets the view
 * model verify and save them. The button and the Enter key both lead to submit(), which detaches
 * runSubmit(). While that awaits the router, the busy state locks the fields and blocks closing
 * through reject(). Success stores the updated record and accepts the dialog; failure unlocks it
 * for another try. The function at the end opens the dialog, waits, and hands the saved record to
 * its caller.
 */
#include "features/router/widgets/router_auth_recovery_dialog.h"

#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/router/view_desktop/password_widgets.h"
#include "features/router/widgets/router_auth_recovery_dialog_p.h"
#include "features/router/viewmodel/router_view_model.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace routerview {

// The view model is kept by address and not owned, so it must outlive the dialog.
RecoveryDialog::RecoveryDialog(RouterViewModel& vm, RouterModel router, QWidget* parent)
    : QDialog(parent), vm_(&vm), router_(std::move(router)) {
    const auto& l = AppLocalizations::current();
    setObjectName(QStringLiteral("routerRecoveryDialog"));
    setModal(true);
    frameDialog(this);
    // The shadow margin is added on both sides, so the visible frame stays 460 wide: a margin of
    // 10 would give 480.
    setFixedWidth(460 + 2 * dialogShadowMargin());
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceSPlus);

    // The router it asks for: its name, or its address when it has none.
    const QString name = router_.name.trimmed();
    // The name was trimmed first, so one made of spaces alone also falls back to the address.
    const QString shownName = name.isEmpty() ? RouterViewModel::beforeSlash(router_.routerIp) : name;
    setWindowTitle(shownName);
    auto* routerName = new WrappingLabel(shownName, this);
    routerName->setObjectName(QStringLiteral("recoveryRouterName"));
    routerName->setTextFormat(Qt::PlainText);
    DesktopTheme::style(routerName, DesktopTheme::Type::label, DesktopTheme::Tone::muted);
    col->addWidget(routerName);

    auto* title = new WrappingLabel(l.text("rtrRefusedSaved"), this);
    title->setObjectName(QStringLiteral("recoveryTitle"));
    title->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(title, DesktopTheme::Type::subtitle);
    col->addWidget(title);
    auto* line = new WrappingLabel(l.text("rtrRecoveryLine"), this);
    line->setTextFormat(Qt::PlainText);
    col->addWidget(line);

    col->addWidget(new QLabel(l.text("rtrUserName"), this));
    user_ = new QLineEdit(router_.username, this);
    user_->setObjectName(QStringLiteral("recoveryUserName"));
    col->addWidget(user_);

    col->addWidget(new QLabel(l.text("rtrPassword"), this));
    auto* pwRow = new QHBoxLayout;
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("recoveryPassword"));
    pwRow->addWidget(password_, 1);
    revealToggle(password_);
    col->addLayout(pwRow);
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (!busy_) submit();
    });

    error_ = new WrappingLabel(QString(), this);
    error_->setObjectName(QStringLiteral("recoveryError"));
    error_->setTextFormat(Qt::PlainText);
    DesktopTheme::setTone(error_, DesktopTheme::Tone::error);
    // The line keeps its room while empty, so nothing below it moves.
    error_->setMinimumHeight(error_->fontMetrics().lineSpacing());
    col->addWidget(error_);

    auto* tip = new WrappingLabel(l.text("rtrRecoveryTip"), this);
    tip->setTextFormat(Qt::PlainText);
    DesktopTheme::style(tip, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    col->addWidget(tip);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(l.text("cancel"), this);
    cancel_->setObjectName(QStringLiteral("recoveryCancel"));
    cancel_->setProperty("kind", QStringLiteral("secondary"));
    // Enter in a QDialog can press an auto-default button. With this off here and on the verify
    // button, Enter in the password field is handled by its returnPressed connection alone.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    verify_ = new QPushButton(l.text("rtrVerifyAndSave"), this);
    verify_->setObjectName(QStringLiteral("recoveryVerify"));
    verify_->setAutoDefault(false);
    connect(verify_, &QPushButton::clicked, this, [this] { submit(); });
    buttons->addWidget(verify_);
    col->addLayout(buttons);

    password_->setFocus();
}

void RecoveryDialog::submit() {
    if (busy_) return;
    detach(runSubmit(), QStringLiteral("ROUTER RECOVERY"));
}

QCoro::Task<> RecoveryDialog::runSubmit() {
    const QString password = password_->text();
    if (password.isEmpty()) {
        setError(AppLocalizations::current().text("rtrEnterPassword"));
        co_return;
    }
    // A QCoro task starts running at once, so busy_ is set before submit() returns and a second
    // press is turned away. An empty password has already left above without locking anything.
    setBusy(true);
    setError(QString());
    QPointer<RecoveryDialog> self(this);
    RouterViewModel* vm = vm_;
    // Only the user name is trimmed; spaces in the password are passed on as typed.
    const QString username = user_->text().trimmed();
    // router_ is copied rather than moved, because a failed try leaves the dialog open and the
    // next one needs the record again.
    const RouterRecovery recovery = co_await vm->recoverCredentials(password, router_, username);
    // The dialog may be destroyed while the router is being asked, so no widget or member is
    // touched before this check.
    if (!self) co_return;
    // A returned record is what counts as success. busy_ stays set here, which does not hinder
    // closing, since accept() does not pass through reject().
    if (recovery.router) {
        saved_ = *recovery.router;
        accept();
        co_return;
    }
    setBusy(false);
    // A failure that brings no text leaves the error line blank.
    setError(recovery.error.value_or(QString()));
}

void RecoveryDialog::setBusy(bool busy) {
    busy_ = busy;
    user_->setEnabled(!busy);
    password_->setEnabled(!busy);
    cancel_->setEnabled(!busy);
    verify_->setEnabled(!busy);
    const auto& l = AppLocalizations::current();
    verify_->setText(busy ? l.text("rtrCheckingWithRouter") : l.text("rtrVerifyAndSave"));
    // Disabling the field took its focus away, so it is given back for the next try.
    if (!busy) password_->setFocus();
}

void RecoveryDialog::setError(const QString& text) { error_->setText(text); }

// Escape and the window's close button also end up here, so neither can close the dialog while a
// check is running.
void RecoveryDialog::reject() {
    if (busy_) return;
    QDialog::reject();
}

} // namespace routerview

// Completes with the saved record after an accepted dialog, and with nullopt when the user cancels
// or the dialog is destroyed during the wait.
QCoro::Task<std::optional<RouterModel>> showRouterAuthRecoveryDialogDesktop(QWidget* parent, RouterViewModel& routerVm,
                                                                            RouterModel router) {
    QPointer<routerview::RecoveryDialog> dialog = new routerview::RecoveryDialog(routerVm, std::move(router), parent);
    const int result = co_await openDialogAndWait(dialog);
    std::optional<RouterModel> saved;
    if (dialog) {
        // Copied out before the deletion is scheduled, as the record belongs to the dialog.
        if (result == QDialog::Accepted) saved = dialog->saved();
        dialog->deleteLater();
    }
    co_return saved;
}

} // namespace qm
