#pragma once

#include "core/services/router/router_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

namespace qm {

class RouterViewModel;

// "Remove router": asks, then clears the router's cloud record with
// `RouterViewModel::forgetRouter` and tells the outcome in a 4 s snack bar
// over `panel` (when it is still shown). The router itself is not changed.
QCoro::Task<> confirmAndForgetRouter(QPointer<QWidget> panel, RouterViewModel* routers, RouterModel router);

// The dialog's text for a router name, in the current language.
QString removeRouterQuestion(const QString& name);

} // namespace qm
