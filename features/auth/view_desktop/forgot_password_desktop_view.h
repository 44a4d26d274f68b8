#pragma once

#include "features/auth/view_desktop/auth_navigation.h"

#include <QCoroTask>
#include <QWidget>

class QLineEdit;

namespace qm {

class AuthViewModel;
class DesktopAuthCard;

// The password reset page: sends a reset link to the given address.
class ForgotPasswordDesktopView : public QWidget {
    Q_OBJECT
public:
    ForgotPasswordDesktopView(AuthViewModel& auth, AuthNavigation nav, QWidget* parent = nullptr);

    QLineEdit* emailEdit() const { return email_; }
    void submit();

private:
    void buildCard();
    // Builds the card again in the active language.
    void retranslate();
    QCoro::Task<> submitTask(QString email);
    void followBusy();

    AuthViewModel& auth_;
    AuthNavigation nav_;
    DesktopAuthCard* card_ = nullptr;
    QLineEdit* email_ = nullptr;
};

} // namespace qm
