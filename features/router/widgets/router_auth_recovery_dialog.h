#pragma once

#include "core/services/router/router_model.h"

#include <QCoroTask>

#include <optional>

class QWidget;

namespace qm {

class RouterViewModel;

// Asks again for the credentials of a router that refused the saved password,
// verifies and saves them through `routerVm.recoverCredentials`. Answers the
// saved record, or none when cancelled or when the dialog's parent went away.
// The dialog is opened with QDialog::open() (objectName "routerRecoveryDialog").
QCoro::Task<std::optional<RouterModel>> showRouterAuthRecoveryDialogDesktop(QWidget* parent, RouterViewModel& routerVm,
                                                                            RouterModel router);

} // namespace qm
