#pragma once

#include "features/auth/view_desktop/login_desktop_view.h"

#include <QString>
#include <QVariantMap>

#include <functional>

class QWidget;

namespace qm {

class AuthViewModel;

using AuthPageFactory = std::function<QWidget*(const QVariantMap&)>;

// Registers "/login", "/signup" and "/forgot-password". `navigate` replaces the
// current page; `push` opens one on top (unset: `navigate`); `back` pops to the
// page below and says whether there was one (unset: never); `resetDevice` is the
// sign-in page's device reset (unset: its button does nothing); `pageParent`
// gives the widget a page is made in (unset: none).
void registerAuthPages(std::function<void(QString path, AuthPageFactory)> registerPage,
                       std::function<void(QString)> navigate, AuthViewModel& auth,
                       std::function<void(QString)> push = {}, std::function<bool()> back = {},
                       DeviceResetAction resetDevice = {}, std::function<QWidget*()> pageParent = {});

} // namespace qm
