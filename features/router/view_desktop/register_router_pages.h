#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>

class QWidget;

namespace qm {

class MemberSession;
class ShopSession;
class RouterViewModel;

using RouterPageFactory = std::function<QWidget*(const QVariantMap&)>;

// Registers "/router-init" and "/router-select". `navigate` replaces the
// current page; `push` opens one on top with its data (unset: `navigate`);
// `clearPrefs` wipes the device preferences when the router list signs out.
void registerRouterPages(std::function<void(QString path, RouterPageFactory)> registerPage,
                         std::function<void(QString)> navigate, RouterViewModel& routers, ShopSession& home,
                         MemberSession& auth, std::function<QCoro::Task<>()> clearPrefs,
                         std::function<void(QString, QVariantMap)> push = {});

} // namespace qm
