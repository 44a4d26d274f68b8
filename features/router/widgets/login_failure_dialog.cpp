/*
 * Builds a modal alert for a failed router login and waits until it closes. The builder lays out
 * icon, title, body, an optional restore link and OK, and the link and OK close with different
 * result codes. The awaiting coroutine reads that code and runs the caller's callback only for the
 * link, once the dialog has closed.
 */
#include "features/router/widgets/login_failure_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/services/router/login_failure_text.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

namespace {

// Must differ from QDialog::Rejected (0) and QDialog::Accepted (1), so that closing the alert or
// pressing OK is not taken for the restore link.
constexpr int kRestoreChosen = 2;

// Other failures get the plain alert even when the caller passes a callback.
bool offersRestore(RouterLoginFailure failure) {
    return failure == RouterLoginFailure::wrongNetwork || failure == RouterLoginFailure::notAnswering;
}

QDialog* buildLoginFailureDialog(QWidget* parent, const RouterLoginProblem& problem, bool withRestore) {
    const auto& l = AppLocalizations::current();
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("loginFailureDialog"));
    dialog->setModal(true);
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceM);

    auto* icon = new QLabel(dialog);
    icon->setObjectName(QStringLiteral("loginFailureIcon"));
    AppIcons::show(icon, QStringLiteral("wifi_off"), 36, DesktopTheme::error, QStyle::SP_MessageBoxWarning);
    col->addWidget(icon, 0, Qt::AlignHCenter);

    auto* title = new WrappingLabel(loginFailureTitle(l, problem.failure), dialog);
    title->setObjectName(QStringLiteral("loginFailureTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    DesktopTheme::setType(title, DesktopTheme::Type::dialogTitle);
    col->addWidget(title);

    auto* body = new WrappingLabel(loginFailureBody(l, problem), dialog);
    body->setObjectName(QStringLiteral("loginFailureBody"));
    // Keeps characters such as < literal; by default a QLabel guesses whether its text is rich
    // text.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    // The text column is as wide as the dialog's content may be.
    body->setFixedWidth(kLoginFailureTextWidth);
    col->addWidget(body);

    if (withRestore) {
        auto* link = new QPushButton(l.text("loginFailRestoreLink"), dialog);
        link->setObjectName(QStringLiteral("loginFailRestoreLink"));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setProperty("kind", QStringLiteral("link"));
        // Only reports the choice; the callback runs later, in the coroutine that awaits the
        // dialog.
        QObject::connect(link, &QPushButton::clicked, dialog, [dialog] { dialog->done(kRestoreChosen); });
        col->addWidget(link, 0, Qt::AlignLeft);
    }

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("loginFailureOk"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
    col->addLayout(row);
    frameDialog(dialog);
    return dialog;
}

} // namespace

QCoro::Task<> showLoginFailureDialogDesktop(QWidget* parent, RouterLoginProblem problem,
                                            std::function<void()> onRouterReset) {
    // Both conditions are needed: wrongNetwork without a callback shows OK alone, as the link
    // would have nothing to run.
    const bool withRestore = static_cast<bool>(onRouterReset) && offersRestore(problem.failure);
    // The parent may delete the dialog during the wait; the QPointer then turns null and the
    // cleanup below is skipped.
    QPointer<QDialog> dialog = buildLoginFailureDialog(parent, problem, withRestore);
    const int result = co_await openDialogAndWait(dialog);
    if (dialog) dialog->deleteLater();
    // The callback was taken by value and lives in the coroutine frame, so it can still be called
    // after the wait.
    if (result == kRestoreChosen && onRouterReset) onRouterReset();
}

} // namespace qm
