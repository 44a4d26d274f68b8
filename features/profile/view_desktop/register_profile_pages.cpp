/*
 * Connects the profile panels to the page registry. Each path gets a factory that builds a new
 * widget per call and ignores the page arguments. The My Shops factory goes through
 * makeMyShopsPanel, which can also be called directly.
 */
#include "features/profile/view_desktop/register_profile_pages.h"

#include "features/profile/view_desktop/account_profile_desktop_view.h"
#include "features/profile/view_desktop/my_shops_desktop_view.h"

namespace qm {

QWidget* makeMyShopsPanel(std::function<void(QString)> navigate, MemberSession& auth, ShopSession& home,
                          RouterOpener* router) {
    // The document provider and both dialogs stay unset, which selects the defaults described at
    // MyShopsDeps.
    MyShopsDeps deps;
    deps.auth = &auth;
    deps.home = &home;
    deps.router = router;
    deps.navigate = std::move(navigate);
    return new MyShopsDesktopView(std::move(deps));
}

void registerProfilePages(std::function<void(QString path, ProfilePageFactory)> registerPage,
                          std::function<void(QString)> navigate, MemberSession& auth, ShopSession& home,
                          RouterOpener* router) {
    // The factories run after this call returns and hold plain pointers, so the sessions and the
    // router must outlive them.
    MemberSession* a = &auth;
    ShopSession* h = &home;
    RouterOpener* r = router;
    registerPage(QStringLiteral("/global-fleet"),
                 [navigate, a, h, r](const QVariantMap&) -> QWidget* { return makeMyShopsPanel(navigate, *a, *h, r); });
    registerPage(QStringLiteral("/account-profile"),
                 [navigate, a](const QVariantMap&) -> QWidget* { return new AccountProfileDesktopView(*a, navigate); });
}

} // namespace qm
