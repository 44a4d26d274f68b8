#pragma once

// Upgrade and Repair (the full run) of a selected router through the
// diagnostics engine, as the sale-tracking switch runs it.

#include "core/services/router/router_session.h"
#include "core/services/upgrade/up_to_date_result.h"
#include "core/services/upgrade/upgrade_writing.h"
#include "features/diagnose/service/diagnose_router_link.h"

#include <QCoroTask>

#include <functional>

namespace qm::sale_tracking_switch {

// Upgrade and Repair (the full run) of the selected router of `router`,
// counted in the writing given (RouterFlagFaces::fullUpgrade).
// `checker`: the session's checker factory, read at each run (it keeps the
// undo record); none or empty: an engine of its own.
std::function<QCoro::Task<UpToDateResult>(UpgradeWriting writing)>
fullUpgradeOf(DiagnoseRouterFaces router, const RouterSession::CheckerFactory* checker = nullptr);

} // namespace qm::sale_tracking_switch
