#pragma once

// What the members screens need of the app beyond the members service.

#include "core/utils/outcome.h"
#include "features/admin/viewmodel/plan_access_editor.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace qm {

struct AdminScreenHooks {
    // Whether the signed-in member holds "accounts.manage" now.
    std::function<bool()> canManageAccounts;
    // The plan access editor for the stored router, or none without one.
    std::function<std::unique_ptr<PlanAccessEditor>(std::function<QSet<QString>(QString)> blockedFor)> openPlanAccess;
    // Signs out (the caller navigates afterwards) and goes to a route.
    std::function<QCoro::Task<Outcome<void>>()> logout;
    std::function<void(QString)> goTo;
};

} // namespace qm
