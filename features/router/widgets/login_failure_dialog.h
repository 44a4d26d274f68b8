#pragma once

#include "core/routeros/router_error_text.h"

#include <QCoroTask>

#include <functional>

class QWidget;

namespace qm {

// The width of the failure dialog's text column.
inline constexpr int kLoginFailureTextWidth = 440;

// The alert that explains why a router could not be opened; completes when it
// is closed. With `onRouterReset`, a wrong-network or not-answering problem
// also offers the restore link, which closes the dialog and then runs it.
// The dialog is opened with QDialog::open() (objectName "loginFailureDialog").
QCoro::Task<> showLoginFailureDialogDesktop(QWidget* parent, RouterLoginProblem problem,
                                            std::function<void()> onRouterReset = {});

} // namespace qm
