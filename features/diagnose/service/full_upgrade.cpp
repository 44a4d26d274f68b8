#include "features/diagnose/service/full_upgrade.h"

#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "features/router/api/bring_router_up_to_date.h"

#include <QPointer>

namespace qm::sale_tracking_switch {

namespace {

// Upgrade and Repair of the selected router through the diagnostics engine.
QCoro::Task<UpToDateResult> runFullUpgrade(DiagnoseRouterFaces router, QPointer<SelectedRouter> alive,
                                           const RouterSession::CheckerFactory* checker, UpgradeWriting writing) {
    if (!alive) co_return upgradeNotFinished();
    // The app's checker keeps the undo record; an engine of its own only without one.
    std::shared_ptr<DiagnoseEngine> diagnose;
    if (checker && *checker) diagnose = std::dynamic_pointer_cast<DiagnoseEngine>((*checker)(std::nullopt, false));
    if (!diagnose) diagnose = DiagnoseViewModel::engineOn(router, std::nullopt, /*lean=*/false);
    diagnose->setWriting(writing);
    co_await diagnose->upgradeAndRepair();
    if (diagnose->upgradeError()) throw AppException(*diagnose->upgradeError());
    if (!diagnose->upgradeResult()) co_return upgradeNotFinished();
    co_return *diagnose->upgradeResult();
}

} // namespace

std::function<QCoro::Task<UpToDateResult>(UpgradeWriting)> fullUpgradeOf(DiagnoseRouterFaces router,
                                                                        const RouterSession::CheckerFactory* checker) {
    QPointer<SelectedRouter> alive(router.selection);
    return [router, alive, checker](UpgradeWriting writing) {
        return runFullUpgrade(router, alive, checker, std::move(writing));
    };
}

} // namespace qm::sale_tracking_switch
