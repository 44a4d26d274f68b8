#pragma once

// The confirmation through which every data-usage-tracking switch goes: asks,
// then writes the flag through its view model.

#include "features/settings/api/tracking_flag.h"

#include <QCoroTask>

class QWidget;

namespace qm {

class RouterFlagViewModel;

QCoro::Task<FlagChangeEnd> askTrafficTrackingChange(QWidget* context, RouterFlagViewModel* viewModel, bool enable);
// True only when the change went through without an error.
QCoro::Task<bool> confirmTrafficTrackingDesktop(QWidget* context, RouterFlagViewModel* viewModel, bool enable);
// The narrow form: a failed write also shows a red snack bar over the context.
QCoro::Task<bool> confirmTrafficTracking(QWidget* context, RouterFlagViewModel* viewModel, bool enable);

} // namespace qm
