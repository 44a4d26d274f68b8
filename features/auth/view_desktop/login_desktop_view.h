#pragma once

#include "features/auth/view_desktop/auth_navigation.h"

#include <QCoroTask>
#include <QVariantList>
#include <QWidget>

class QLineEdit;

namespace qm {

class AuthViewModel;
class DesktopAuthCard;

// The device reset a page offers: asks, signs out, wipes the device and runs
// `leave` while the page is shown.
using DeviceResetAction = std::function<QCoro::Task<>(QWidget* page, AuthViewModel* auth, std::function<void()> leave)>;

// The sign-in page: e-mail and password, the shop picker for members of
// several shops, links to sign-up and password reset, and the device reset.
class LoginDesktopView : public QWidget {
    Q_OBJECT
public:
    LoginDesktopView(AuthViewModel& auth, AuthNavigation nav, DeviceResetAction resetDevice = {},
                     QWidget* parent = nullptr);

    QLineEdit* emailEdit() const { return email_; }
    QLineEdit* passwordEdit() const { return password_; }
    bool submitting() const { return submitting_; }
    void submit();
    // The modal picker for an account of several shops.
    void openShopPicker(const QVariantList& shops);

private:
    void buildCard();
    // Builds the card again in the active language.
    void retranslate();
    QCoro::Task<> submitTask(QString email, QString password);
    QCoro::Task<> chooseShop(QString shopId);
    void confirmDeviceReset();

    AuthViewModel& auth_;
    AuthNavigation nav_;
    DeviceResetAction resetDevice_;
    DesktopAuthCard* card_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    bool submitting_ = false;
};

} // namespace qm
