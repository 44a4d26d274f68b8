#include "features/auth/view_desktop/sign_up_desktop_view.h"

#include "core/desktop/kit/desktop_cards.h"
#include "core/utils/async.h"
#include "features/auth/view_desktop/auth_form_helpers.h"
#include "features/auth/viewmodel/auth_view_model.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {
constexpr int kSignUpMessageMs = 2000;
} // namespace

SignUpDesktopView::SignUpDesktopView(AuthViewModel& auth, AuthNavigation nav, QWidget* parent)
    : QWidget(parent), auth_(auth), nav_(std::move(nav)) {
    setObjectName(QStringLiteral("signUpDesktopView"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(DesktopTheme::noMargins);
    buildCard();
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { retranslate(); });
    name_->setFocus();
}

void SignUpDesktopView::buildCard() {
    const auto& l = AppLocalizations::current();
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("signUpNameField"));
    email_ = new QLineEdit;
    email_->setObjectName(QStringLiteral("signUpEmailField"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    password_ = new QLineEdit;
    password_->setObjectName(QStringLiteral("signUpPasswordField"));
    QToolButton* eye = authview::passwordEye(password_);
    QWidget* nameBox = DesktopAuthCard::field(
        name_, AppIcons::icon(QStringLiteral("person"), DesktopTheme::secondaryText), l.text("authFullName"));
    QWidget* emailBox = DesktopAuthCard::field(
        email_, AppIcons::icon(QStringLiteral("mail"), DesktopTheme::secondaryText), l.text("authEmail"));
    QWidget* passwordBox =
        DesktopAuthCard::field(password_, AppIcons::icon(QStringLiteral("lock"), DesktopTheme::secondaryText),
                               l.text("authPassword"), {}, eye);
    connect(name_, &QLineEdit::returnPressed, email_, [this] { email_->setFocus(); });
    connect(email_, &QLineEdit::returnPressed, password_, [this] { password_->setFocus(); });
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (!submitting_) submit();
    });

    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(DesktopTheme::noMargins);
    auto* have = new QLabel(l.text("authAlreadyHaveAccount"), footer);
    have->setTextFormat(Qt::PlainText);
    auto* login = new QPushButton(l.text("authLogin"), footer);
    login->setObjectName(QStringLiteral("signUpLoginButton"));
    login->setFlat(true);
    connect(login, &QPushButton::clicked, this, [this] { nav_.goTo(QStringLiteral("/login")); });
    row->addStretch();
    row->addWidget(have);
    row->addWidget(login);
    row->addStretch();

    AuthCardOptions o;
    o.title = l.text("authCreateUserAccount");
    o.subtitle = l.text("authSignUpSubtitle");
    o.fields = {nameBox, emailBox, passwordBox};
    o.primaryLabel = l.text("authSignUp");
    o.primaryAction = [this] { submit(); };
    o.footer = footer;
    card_ = new DesktopAuthCard(std::move(o), this);
    card_->primaryButton()->setObjectName(QStringLiteral("signUpSubmitButton"));
    layout()->addWidget(card_);
}

void SignUpDesktopView::retranslate() {
    // As on the sign-in page: the card anew, what was typed and marked kept.
    const authview::KeptFields kept = authview::keepFields({name_, email_, password_}, password_);
    delete card_;
    buildCard();
    card_->setBusy(submitting_);
    authview::restoreFields(kept, {name_, email_, password_}, card_);
}

void SignUpDesktopView::submit() {
    if (submitting_) return;
    const auto& l = AppLocalizations::current();
    const QString name = name_->text().trimmed();
    const QString email = email_->text().trimmed();
    const QString password = password_->text().trimmed();
    auto warn = [this](const QString& text) {
        authview::showMessage(this, text, authview::Tone::Warning, kSignUpMessageMs);
    };
    if (name.isEmpty() && email.isEmpty() && password.isEmpty()) {
        authview::setFieldError(name_, true);
        authview::setFieldError(email_, true);
        authview::setFieldError(password_, true);
        warn(l.text("authFillAllFields"));
        return;
    }
    if (name.isEmpty()) {
        authview::setFieldError(name_, true);
        warn(l.text("authEnterFullName"));
        return;
    }
    if (email.isEmpty()) {
        authview::setFieldError(email_, true);
        warn(l.text("authEnterEmail"));
        return;
    }
    if (password.isEmpty()) {
        authview::setFieldError(password_, true);
        warn(l.text("authEnterPassword"));
        return;
    }
    submitting_ = true;
    card_->setBusy(true);
    authview::setFieldError(name_, false);
    authview::setFieldError(email_, false);
    authview::setFieldError(password_, false);
    detach(submitTask(name, email, password), QStringLiteral("SIGN UP"));
}

QCoro::Task<> SignUpDesktopView::submitTask(QString name, QString email, QString password) {
    QPointer<SignUpDesktopView> self(this);
    AuthViewModel* auth = &auth_;
    const bool ok = co_await auth->signUp(name, email, password);
    if (!self) co_return;
    submitting_ = false;
    card_->setBusy(false);
    if (ok) {
        nav_.goTo(QStringLiteral("/router-init"));
        co_return;
    }
    authview::setFieldError(name_, true);
    authview::setFieldError(email_, true);
    authview::setFieldError(password_, true);
    QString message = auth->errorMessage().value_or(QString());
    if (message.isEmpty()) message = AppLocalizations::current().text("authSignUpFailed");
    authview::showMessage(this, message, authview::Tone::Error, kSignUpMessageMs);
}

} // namespace qm
