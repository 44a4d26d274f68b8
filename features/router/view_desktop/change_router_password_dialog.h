#pragma once

#include "core/services/router/router_model.h"

#include <QCoroTask>

class QWidget;

namespace qm {

class RouterViewModel;

// The change-password dialog for a router record; completes when it is closed.
// The dialog is opened with QDialog::open() (objectName "changeRouterPasswordDialog").
QCoro::Task<> showChangeRouterPasswordDialog(QWidget* parent, RouterViewModel& routerVm, RouterModel router);

} // namespace qm
