#pragma once

// The up-to-date run of unattended callers (enrolment, restore, the VLAN
// migration): a lean check of the router and the light due steps written,
// unless the router is held after an undo.

#include "core/services/upgrade/router_up_to_date.h"
#include "core/services/router/router_model.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

class RouterViewModel;
class ShopPermissionScope;

// A run over the router view model's checker for `router` (none: the selected
// router), lean; none while no checker is provided.
std::unique_ptr<RouterUpToDate>
makeRouterUpToDate(RouterViewModel& routers, const std::optional<RouterModel>& router = std::nullopt, bool lean = true);

// Never fails. A record other than the selected router cannot be checked
// (the checker reads the selected one): that gives checkFailed.
// `standing` (the member's; that of nobody signed in when none) tells whether
// the check is noted as a router admin's; it outlives the run.
QCoro::Task<UpToDateResult> bringRouterUpToDate(RouterViewModel& routers, QString who,
                                                std::optional<RouterModel> router = std::nullopt,
                                                const ShopPermissionScope* standing = nullptr);

// A run that could not check the router, saying why.
UpToDateResult upToDateCheckFailed(std::optional<QString> detail);
// An Upgrade & Repair that did not finish.
UpToDateResult upgradeNotFinished();

} // namespace qm
