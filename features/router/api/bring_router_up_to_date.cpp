#include "features/router/api/bring_router_up_to_date.h"

#include "core/services/membership/shop_permission.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "core/services/upgrade/upgrade_log.h"
#include "core/utils/redact.h"
#include "features/router/viewmodel/router_view_model.h"

#include <QPointer>

namespace qm {

namespace bring_router_up_to_date_detail {
namespace {

QSet<UpToDateStep> heavySteps() {
    const QList<UpToDateStep> heavy = upToDateHeavy();
    return QSet<UpToDateStep>(heavy.begin(), heavy.end());
}

} // namespace
} // namespace bring_router_up_to_date_detail

UpToDateResult upToDateCheckFailed(std::optional<QString> detail) {
    UpToDateResult r;
    r.outcome = UpToDateOutcome::checkFailed;
    r.detail = std::move(detail);
    return r;
}

UpToDateResult upgradeNotFinished() { return upToDateCheckFailed(QStringLiteral("The upgrade did not finish.")); }

namespace brutd = bring_router_up_to_date_detail;

std::unique_ptr<RouterUpToDate> makeRouterUpToDate(RouterViewModel& routers, const std::optional<RouterModel>& router,
                                                   bool lean) {
    const auto& factory = routers.checkerFactory();
    if (!factory) return nullptr;
    std::shared_ptr<DiagnoseChecker> checker = factory(router, lean);
    if (!checker) return nullptr;
    return std::make_unique<RouterUpToDate>(std::move(checker), routers.clock());
}

QCoro::Task<UpToDateResult> bringRouterUpToDate(RouterViewModel& routers, QString who,
                                                std::optional<RouterModel> router,
                                                const ShopPermissionScope* standing) {
    if (!standing) standing = &signedOutStanding();
    QPointer<RouterViewModel> vm(&routers);
    const std::optional<RouterModel> selected = routers.selectedRouter();
    const QString id = router ? router->id : (selected ? selected->id : QString());
    // The checker reads the selected router: another record cannot be checked.
    if (router && (!selected || selected->id != router->id)) {
        UpToDateResult r = upToDateCheckFailed(QStringLiteral("only the selected router can be checked"));
        qCDebug(lcUpgrade).noquote() << "[AutoUpgrade] " + who + ": " + r.summary();
        co_return r;
    }
    std::unique_ptr<RouterUpToDate> run = makeRouterUpToDate(routers, router);
    if (!run) {
        UpToDateResult r = upToDateCheckFailed(QStringLiteral("no checker is available in this build"));
        qCDebug(lcUpgrade).noquote() << "[AutoUpgrade] " + who + ": " + r.summary();
        co_return r;
    }

    UpToDateResult result;
    std::exception_ptr failure;
    try {
        const std::optional<UpgradeHold> hold = co_await routers.refreshUpgradeHold();
        if (hold) {
            const auto due = co_await run->check();
            if (!due) {
                result = upToDateCheckFailed(run->checker().errorText());
            } else if (due->isEmpty()) {
                result = UpToDateResult::nothingToDo();
            } else {
                result.outcome = UpToDateOutcome::held;
                result.stale = *due;
            }
            if (vm && result.outcome != UpToDateOutcome::checkFailed && !id.isEmpty())
                vm->noteEntryChecked(id, standing->can(ShopPermission::routerAdmin));
            co_return result;
        }
        result = co_await run->run(who, brutd::heavySteps());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        UpToDateResult r;
        r.outcome = UpToDateOutcome::failed;
        r.detail = redactSecrets(exceptionText(failure));
        co_return r;
    }
    if (!id.isEmpty()) {
        if (result.outcome == UpToDateOutcome::current || result.outcome == UpToDateOutcome::updated) {
            UpToDateSession::markCurrent(id);
        } else {
            const QList<UpToDateStep> unfinished = result.unfinished();
            UpToDateSession::holdBack(id, QSet<UpToDateStep>(unfinished.begin(), unfinished.end()));
        }
    }
    const bool stoppedChecking = result.stoppedAt == UpToDateStep::checking;
    if (vm && result.outcome != UpToDateOutcome::checkFailed && !stoppedChecking && !id.isEmpty())
        vm->noteEntryChecked(id, standing->can(ShopPermission::routerAdmin));
    co_return result;
}

} // namespace qm
