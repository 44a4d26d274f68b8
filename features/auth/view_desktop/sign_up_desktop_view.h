#pragma once

#include "features/auth/view_desktop/auth_navigation.h"

#include <QCoroTask>
#include <QWidget>

class QLineEdit;

namespace qm {

class AuthViewModel;
class DesktopAuthCard;

// The sign-up page: full name, e-mail and password of the new account.
class SignUpDesktopView : public QWidget {
    Q_OBJECT
public:
    SignUpDesktopView(AuthViewModel& auth, AuthNavigation nav, QWidget* parent = nullptr);

    QLineEdit* nameEdit() const { return name_; }
    QLineEdit* emailEdit() const { return email_; }
    QLineEdit* passwordEdit() const { return password_; }
    bool submitting() const { return submitting_; }
    void submit();

private:
    void buildCard();
    // Builds the card again in the active language.
    void retranslate();
    QCoro::Task<> submitTask(QString name, QString email, QString password);

    AuthViewModel& auth_;
    AuthNavigation nav_;
    DesktopAuthCard* card_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    bool submitting_ = false;
};

} // namespace qm
