#pragma once

// The small dialogs a rented port's limit is set, extended, reset or removed
// through, and the runner of LAN Management's limit actions. Each dialog is
// given its work as a callback; it gathers the values, runs the work, and
// shows a failure inside.

#include "features/lan/model/port_limit.h"
#include "features/lan/model/rent_limit_input.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace qm {

class LanManagementViewModel;

using PortLimitSave = std::function<QCoro::Task<>(PortLimitForm form)>;
using PortLimitWork = std::function<QCoro::Task<>()>;
using PortLimitApply = std::function<QCoro::Task<>(PortLimitExtension extension)>;

// The limit dialog over `limit` (none: every part off); "Remove limit" only
// with a remove step. True when the work was done.
QCoro::Task<bool> showPortLimitDialog(QWidget* context, std::optional<PortLimit> limit, std::int64_t now,
                                      QStringList ports, PortLimitWork remove, PortLimitSave save,
                                      bool keepPastEnd = false);
QCoro::Task<bool> showPortLimitExtendDialog(QWidget* context, PortLimitApply apply, QStringList ports);
QCoro::Task<bool> confirmPortLimitAction(QWidget* context, QString title, QStringList ports, PortLimitWork action);

// LAN Management's limit menu: the dialog of the action over the port's limit.
QCoro::Task<bool> runPortLimitAction(QWidget* context, LanManagementViewModel* viewModel, QString port,
                                     PortLimitAction action);

// The limit dialog's problem: every part off is `nothing`; with keepPastEnd an
// end equal to the one opened with is judged with the time part off.
std::optional<PortLimitProblem> portLimitDialogProblem(const RentLimitInput& input, const RentLimitInput& initial,
                                                       std::int64_t now, bool keepPastEnd);

} // namespace qm
