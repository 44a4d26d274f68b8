#pragma once

#include "core/services/router/bound_router.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

// The names of the router's user profiles (a print of the name alone): the
// non-blank names, as received. Without a handle: "No router is connected.".
QCoro::Task<QStringList> readRouterPlanNames(std::optional<BoundRouter> router);

// The plan names of router `routerId`, through a handle on the selected router
// taken at the read; while another router is selected, none is read.
std::function<QCoro::Task<QStringList>()> routerPlanNamesOf(std::function<std::optional<BoundRouter>()> bind,
                                                            QString routerId);

} // namespace qm
