#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

class QWidget;

namespace qm {

class MemberSession;
class ShopSession;
class RouterOpener;

using ProfilePageFactory = std::function<QWidget*(const QVariantMap&)>;

// Registers "/global-fleet" (My Shops) and "/account-profile" (account panel).
// `navigate` replaces the current page. Without a router session (`router`
// null) the My Shops panel lists shops and routers but opens none.
void registerProfilePages(std::function<void(QString path, ProfilePageFactory)> registerPage,
                          std::function<void(QString)> navigate, MemberSession& auth, ShopSession& home,
                          RouterOpener* router);

// The My Shops panel, also for the rail entry "shops.myShops".
QWidget* makeMyShopsPanel(std::function<void(QString)> navigate, MemberSession& auth, ShopSession& home,
                          RouterOpener* router);

} // namespace qm
