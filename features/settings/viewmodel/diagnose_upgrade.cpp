/*
 * Carries out one upgrade run on the selected router and keeps its outcome for the panel. The
 * model passes itself to RouterUpToDate as the checker, after the stored upgrade hold is cleared.
 */
#include "features/settings/viewmodel/diagnose_view_model.h"

#include "core/services/upgrade/router_up_to_date.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/settings_log.h"

namespace qm {

QString DiagnoseViewModel::adminRefusal() {
    return QStringLiteral("Writing to the router needs the \"router.admin\" permission.");
}

QCoro::Task<> DiagnoseViewModel::upgradeAndRepair() {
    // A call during another run returns without a word and leaves the earlier result in place.
    if (upgrading_ || anyWriting() || !routers_) co_return;
    if (mayAdmin_ && !mayAdmin_()) {
        // The old result is dropped so it does not stand beside the refusal.
        upgradeResult_.reset();
        upgradeError_ = adminRefusal();
        co_return;
    }
    // The run holds the model until it ends.
    std::shared_ptr<DiagnoseViewModel> self = shared_from_this();
    QPointer<RouterViewModel> routers(routers_);
    const QString id = selectedId();
    upgrading_ = true;
    UpgradeWriting writing = writing_;
    writing.begin();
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
    // Failures are caught above, so end() answers begin() on both paths.
    writing.end();
    upgrading_ = false;
    // If the run began on router A and B is selected now, A's outcome is discarded.
    if (!routers || selectedId() != id) co_return;
    upgradeResult_ = result;
    upgradeError_ = error;
}

} // namespace qm
