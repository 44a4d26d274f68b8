#include "features/auth/view_desktop/forgot_password_desktop_view.h"

#include "core/desktop/kit/desktop_cards.h"
#include "core/utils/async.h"
#include "core/widgets/toast/app_toast.h"
#include "features/auth/view_desktop/auth_form_helpers.h"
#include "features/auth/viewmodel/auth_view_model.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "l10n/app_localizations.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

ForgotPasswordDesktopView::ForgotPasswordDesktopView(AuthViewModel& auth, AuthNavigation nav, QWidget* parent)
    : QWidget(parent), auth_(auth), nav_(std::move(nav)) {
    setObjectName(QStringLiteral("forgotPasswordDesktopView"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(DesktopTheme::noMargins);
    buildCard();
    // Escape goes back too, as on every page before the shell.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { nav_.backOrLogin(); });
    connect(&auth_, &AuthViewModel::changed, this, [this] { followBusy(); });
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { retranslate(); });
    followBusy();
    email_->setFocus();
}

void ForgotPasswordDesktopView::buildCard() {
    const auto& l = AppLocalizations::current();
    email_ = new QLineEdit;
    email_->setObjectName(QStringLiteral("forgotPasswordEmailField"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    QWidget* emailBox = DesktopAuthCard::field(
        email_, AppIcons::icon(QStringLiteral("mail"), DesktopTheme::secondaryText), l.text("authEmail"));
    connect(email_, &QLineEdit::textChanged, this, [this] {
        if (authview::fieldError(email_)) authview::setFieldError(email_, false);
    });
    connect(email_, &QLineEdit::returnPressed, this, [this] {
        if (!auth_.isLoading()) submit();
    });

    auto* back =
        new QPushButton(AppIcons::icon(QStringLiteral("arrow_back"), DesktopTheme::accent, QStyle::SP_ArrowBack),
                        l.text("authBackToSignIn"));
    back->setObjectName(QStringLiteral("forgotPasswordBackButton"));
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] { nav_.backOrLogin(); });

    AuthCardOptions o;
    o.title = l.text("authForgotPassword");
    o.subtitle = l.text("authResetSubtitle");
    o.fields = {emailBox};
    o.primaryLabel = l.text("authSendResetLink");
    o.primaryAction = [this] { submit(); };
    o.footer = back;
    card_ = new DesktopAuthCard(std::move(o), this);
    card_->primaryButton()->setObjectName(QStringLiteral("forgotPasswordSubmitButton"));
    layout()->addWidget(card_);
}

void ForgotPasswordDesktopView::retranslate() {
    // As on the sign-in page: the card anew, what was typed and marked kept.
    const authview::KeptFields kept = authview::keepFields({email_});
    delete card_;
    buildCard();
    followBusy();
    authview::restoreFields(kept, {email_}, card_);
}

void ForgotPasswordDesktopView::followBusy() {
    if (card_->busy() != auth_.isLoading()) card_->setBusy(auth_.isLoading());
}

void ForgotPasswordDesktopView::submit() {
    if (auth_.isLoading()) return;
    const QString email = email_->text().trimmed();
    if (email.isEmpty()) {
        authview::setFieldError(email_, true);
        showAppToast(this, AppLocalizations::current().text("authEnterYourEmail"));
        email_->setFocus();
        return;
    }
    email_->clearFocus();
    detach(submitTask(email), QStringLiteral("PASSWORD RESET"));
}

QCoro::Task<> ForgotPasswordDesktopView::submitTask(QString email) {
    QPointer<ForgotPasswordDesktopView> self(this);
    AuthViewModel* auth = &auth_;
    const bool ok = co_await auth->sendPasswordReset(email);
    if (!self) co_return;
    const auto& l = AppLocalizations::current();
    if (ok) {
        showAppToast(this, l.text("authResetEmailSent"));
        nav_.backOrLogin();
        co_return;
    }
    QString message = auth->errorMessage().value_or(QString());
    if (message.isEmpty()) message = l.text("authSomethingWentWrong");
    showAppToast(this, message);
}

} // namespace qm
