#include "features/settings/viewmodel/diagnose_view_model.h"

#include "core/services/upgrade/router_up_to_date.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/settings_log.h"

namespace qm {

namespace diagnose_upgrade_detail {
namespace {
int& upgradesRunning() {
    static int n = 0;
    return n;
}
} // namespace
} // namespace diagnose_upgrade_detail

bool DiagnoseViewModel::anyWriting() { return diagnose_upgrade_detail::upgradesRunning() > 0; }

QCoro::Task<> DiagnoseViewModel::upgradeAndRepair() {
    using diagnose_upgrade_detail::upgradesRunning;
    if (upgrading_ || anyWriting() || !routers_) co_return;
    // The run holds the model until it ends.
    std::shared_ptr<DiagnoseViewModel> self = shared_from_this();
    QPointer<RouterViewModel> routers(routers_);
    const QString id = selectedId();
    upgrading_ = true;
    ++upgradesRunning();
    std::optional<UpToDateResult> result;
    std::optional<QString> error;
    try {
        co_await routers->setUpgradeHold(std::nullopt);
        if (!routers) throw AppException(QStringLiteral("The router session ended."));
        RouterUpToDate run(self, routers->clock());
        // The check first, then every due step (none skipped).
        result = co_await run.run(QStringLiteral("Upgrade and Repair"), {}, kUpgradeCheckDeadline);
    } catch (...) {
        // The run's failure is its result's error.
        error = failureText(std::current_exception());
        qCDebug(lcSettings).noquote() << QStringLiteral("DiagnoseViewModel: Upgrade and Repair failed: ") + *error;
    }
    --upgradesRunning();
    upgrading_ = false;
    if (!routers || selectedId() != id) co_return;
    upgradeResult_ = result;
    upgradeError_ = error;
}

} // namespace qm
