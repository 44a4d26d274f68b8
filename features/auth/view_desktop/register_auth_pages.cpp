#include "features/auth/view_desktop/register_auth_pages.h"

#include "features/auth/view_desktop/forgot_password_desktop_view.h"
#include "features/auth/view_desktop/login_desktop_view.h"
#include "features/auth/view_desktop/sign_up_desktop_view.h"

namespace qm {

void registerAuthPages(std::function<void(QString path, AuthPageFactory)> registerPage,
                       std::function<void(QString)> navigate, AuthViewModel& auth, std::function<void(QString)> push,
                       std::function<bool()> back, DeviceResetAction resetDevice) {
    const AuthNavigation nav{std::move(navigate), std::move(push), std::move(back)};
    AuthViewModel* vm = &auth;
    registerPage(QStringLiteral("/login"), [vm, nav, resetDevice](const QVariantMap&) -> QWidget* {
        return new LoginDesktopView(*vm, nav, resetDevice);
    });
    registerPage(QStringLiteral("/signup"),
                 [vm, nav](const QVariantMap&) -> QWidget* { return new SignUpDesktopView(*vm, nav); });
    registerPage(QStringLiteral("/forgot-password"),
                 [vm, nav](const QVariantMap&) -> QWidget* { return new ForgotPasswordDesktopView(*vm, nav); });
}

} // namespace qm
