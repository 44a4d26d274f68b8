/*
 * Registers the factories for the loading page and the router list, both sharing one navigation
 * object.
 */
#include "features/router/view_desktop/register_router_pages.h"

#include "features/router/view_desktop/router_select_desktop_view.h"

namespace qm {

void registerRouterPages(std::function<void(QString path, RouterPageFactory)> registerPage,
                         std::function<void(QString)> navigate, RouterViewModel& routers, ShopSession& home,
                         MemberSession& auth, std::function<QCoro::Task<>()> clearPrefs,
                         std::function<void(QString, QVariantMap)> push) {
    const RouterNavigation nav{std::move(navigate), std::move(push)};
    // The factories are stored and can run after this function has returned, so they capture plain
    // pointers. The view model and the two sessions must outlive the registration.
    RouterViewModel* r = &routers;
    ShopSession* h = &home;
    MemberSession* a = &auth;
    registerPage(QStringLiteral("/router-init"),
                 [r, nav](const QVariantMap&) -> QWidget* { return new RouterInitView(*r, nav); });
    registerPage(QStringLiteral("/router-select"), [r, h, a, nav, clearPrefs](const QVariantMap&) -> QWidget* {
        return new RouterSelectDesktopView(*r, *h, *a, nav, clearPrefs);
    });
}

} // namespace qm
