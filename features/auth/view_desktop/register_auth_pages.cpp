#include "features/auth/view_desktop/register_auth_pages.h"

#include "features/auth/view_desktop/forgot_password_desktop_view.h"
#include "features/auth/view_desktop/login_desktop_view.h"
#include "features/auth/view_desktop/sign_up_desktop_view.h"

namespace qm {

void registerAuthPages(std::function<void(QString path, AuthPageFactory)> registerPage,
                       std::function<void(QString)> navigate, AuthViewModel& auth, std::function<void(QString)> push,
                       std::function<bool()> back, DeviceResetAction resetDevice,
                       std::function<QWidget*()> pageParent) {
    const AuthNavigation nav{std::move(navigate), std::move(push), std::move(back)};
    AuthViewModel* vm = &auth;
    auto parent = [pageParent = std::move(pageParent)]() -> QWidget* { return pageParent ? pageParent() : nullptr; };
    registerPage(QStringLiteral("/login"), [vm, nav, resetDevice, parent](const QVariantMap&) -> QWidget* {
        return new LoginDesktopView(*vm, nav, resetDevice, parent());
    });
    registerPage(QStringLiteral("/signup"), [vm, nav, parent](const QVariantMap&) -> QWidget* {
        return new SignUpDesktopView(*vm, nav, parent());
    });
    registerPage(QStringLiteral("/forgot-password"), [vm, nav, parent](const QVariantMap&) -> QWidget* {
        return new ForgotPasswordDesktopView(*vm, nav, parent());
    });
}

} // namespace qm
