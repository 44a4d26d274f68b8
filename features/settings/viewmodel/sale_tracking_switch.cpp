/*
 * Holds the sale-tracking switch back while the selected router has an upgrade hold, and runs the
 * upgrade that can lift it. setEnabled reads the hold first, lets the base class write the flag,
 * then starts the plan rewrite without waiting for it. upgradeAndSwitch runs the upgrade and, when
 * that reports no problem, the same setEnabled under a time limit. The coroutines copy alive_
 * before their first wait and test it before touching members again. Those that depend on the
 * router also compare its id, because the selection can change during a wait.
 */
#include "core/services/sales/load_done.h"
#include "core/services/upgrade/router_up_to_date.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/router/api/bring_router_up_to_date.h"
#include "features/settings/settings_log.h"
#include "features/settings/api/router_flag_view_model.h"

#include <QCoroSignal>
#include <QPointer>

namespace qm {

namespace sale_tracking_switch {

// Asks `writing` at each call, not once when the function is made.
std::function<bool()> upgradeRunning(UpgradeWriting writing) {
    return [writing] { return writing.any(); };
}

// An unset fullUpgrade yields the upgradeNotFinished() result, since calling an empty
// std::function would throw.
std::function<QCoro::Task<UpToDateResult>()>
upgradeIn(std::function<QCoro::Task<UpToDateResult>(UpgradeWriting)> fullUpgrade, UpgradeWriting writing) {
    // Neither lambda keeps captures across a suspension: the outer one is no coroutine, and the
    // inner coroutine captures nothing.
    return [fullUpgrade = std::move(fullUpgrade), writing]() -> QCoro::Task<UpToDateResult> {
        if (!fullUpgrade) return []() -> QCoro::Task<UpToDateResult> { co_return upgradeNotFinished(); }();
        return fullUpgrade(writing);
    };
}

} // namespace sale_tracking_switch

// The result outranks the error: a completed run that no longer owes the plans step is no problem,
// even if other steps are still owed. Otherwise the first non-empty text wins: error, then detail,
// then the general sentence.
std::optional<QString> SaleTrackingViewModel::upgradeProblem(const std::optional<UpToDateResult>& result,
                                                             const std::optional<QString>& error) {
    if (result && result->outcome != UpToDateOutcome::checkFailed && !result->stoppedAt && !result->recheckUnfinished &&
        !result->owed().contains(UpToDateStep::plans))
        return std::nullopt;
    if (error && !error->isEmpty()) return error;
    if (result && result->detail && !result->detail->isEmpty()) return result->detail;
    return QStringLiteral("The upgrade did not finish.");
}

QCoro::Task<bool> SaleTrackingViewModel::isHeld() {
    const std::shared_ptr<bool> alive = alive_;
    try {
        const std::optional<UpgradeHold> hold = co_await readHold();
        co_return hold.has_value();
    } catch (...) {
        // An unread hold counts as none; the log says why.
        const QString why = failureText(std::current_exception());
        qCDebug(lcSettings).noquote() << QStringLiteral("SaleTrackingViewModel: hold not read: ") + why;
    }
    if (!*alive) co_return false;
    // After a failed read the hold known from the router list decides, so the answer can still be
    // true.
    const auto& selected = selection().selectedRouter();
    co_return selected && selected->upgradeHold.has_value();
}

QCoro::Task<> SaleTrackingViewModel::setEnabled(bool value) {
    const std::shared_ptr<bool> alive = alive_;
    const std::optional<QString> id = routerId();
    // With no router or a save already running, the base class handles the call and no hold is
    // read.
    if (!id || saving()) {
        co_await RouterFlagViewModel::setEnabled(value);
        co_return;
    }
    const bool heldNow = co_await isHeld();
    if (!*alive) co_return;
    // The answer belongs to the router selected before the wait, so it must not hold or switch
    // another one.
    if (routerId() != id) {
        held_ = false;
        co_return;
    }
    held_ = heldNow;
    if (held_) {
        emit changed();
        co_return;
    }
    rewriteError_.reset();
    co_await RouterFlagViewModel::setEnabled(value);
    if (!*alive || writeError() || routerId() != id) co_return;
    // Detached, so the switch does not wait for the plans; a failure arrives later through
    // rewriteError_.
    detach(rewrite(*id, value), QStringLiteral("SaleTrackingViewModel"));
}

// Needs a known flag, because the plans are rewritten to match enabled().
QCoro::Task<> SaleTrackingViewModel::retryRewrite() {
    const std::optional<QString> id = routerId();
    if (!id || !known()) co_return;
    co_await rewrite(*id, enabled());
}

QCoro::Task<> SaleTrackingViewModel::rewrite(QString routerId, bool value) {
    const std::shared_ptr<bool> alive = alive_;
    std::optional<QString> failure;
    try {
        co_await rewritePlans(value);
    } catch (...) {
        // The rewrite's failure becomes the switch's error below.
        failure = failureText(std::current_exception());
    }
    if (!*alive) co_return;
    if (failure)
        qCDebug(lcSettings).noquote() << QStringLiteral("SaleTrackingViewModel: on-login rewrite failed: ") + *failure;
    if (this->routerId() != routerId) co_return;
    // Assigned on success too, which clears the error of an earlier attempt.
    rewriteError_ = failure;
    rewriteErrorFor_ = routerId;
    emit changed();
}

QCoro::Task<std::optional<QString>> SaleTrackingViewModel::upgrade() {
    const std::shared_ptr<bool> alive = alive_;
    const std::optional<QString> id = routerId();
    // Read before the run, so that the same hold can be put back if the upgrade fails.
    std::optional<UpgradeHold> kept;
    try {
        kept = co_await readHold();
    } catch (...) {
        // An unread hold falls back to the one the router list knows.
        kept = selection().selectedRouter() ? selection().selectedRouter()->upgradeHold : std::nullopt;
    }
    if (!*alive) co_return QStringLiteral("The upgrade did not finish.");
    std::optional<UpToDateResult> result;
    std::optional<QString> error;
    try {
        result = co_await runUpgrade();
    } catch (...) {
        // The upgrade's failure is its problem text below.
        error = failureText(std::current_exception());
    }
    if (!*alive) co_return QStringLiteral("The upgrade did not finish.");
    std::optional<QString> problem = upgradeProblem(result, error);
    try {
        // A clean run leaves the router current: the hold goes; otherwise it is put back.
        // Either is written to the selected router, so only while it is still this one.
        if (kept && routerId() == id) co_await putHold(problem ? kept : std::nullopt);
    } catch (...) {
        // A hold not put back is read again on the next check.
        const QString why = failureText(std::current_exception());
        qCDebug(lcSettings).noquote() << QStringLiteral("SaleTrackingViewModel: hold not put back: ") + why;
    }
    co_return problem;
}

QCoro::Task<std::optional<QString>> SaleTrackingViewModel::upgradeAndSwitch(bool value) {
    const std::shared_ptr<bool> alive = alive_;
    switchTimedOut_ = false;
    const std::optional<QString> id = routerId();
    if (!id) co_return QStringLiteral("No router is selected.");
    // An unset upgradeBusy counts as not busy.
    if (upgradeBusy && upgradeBusy())
        co_return QStringLiteral("An upgrade or an Undo is still running. Try again when it has finished.");
    const std::optional<QString> problem = co_await upgrade();
    if (!*alive) co_return problem;
    if (problem) co_return problem;
    if (routerId() != id) co_return QStringLiteral("The router was switched during the upgrade.");

    // The switch, raced against its time limit; a late write stays queued in the cloud client.
    auto done = std::make_shared<sales_load::LoadDone>();
    // The lambda takes parameters instead of captures, because its closure is gone after this
    // statement while the coroutine may still be running.
    detach(
        [](QPointer<SaleTrackingViewModel> self, bool v, std::shared_ptr<sales_load::LoadDone> end) -> QCoro::Task<> {
            if (self) co_await self->setEnabled(v);
            end->finish(true);
        }(QPointer<SaleTrackingViewModel>(this), value, done),
        QStringLiteral("SaleTrackingViewModel"));
    std::unique_ptr<Timer> limit = switchClock_.createTimer();
    limit->start(kSwitchWait, [done] { done->finish(false); });
    // setEnabled may finish without suspending; the signal has then already fired, and waiting for
    // it would never end.
    if (!done->done()) co_await qCoro(done.get(), &sales_load::LoadDone::finished);
    if (!*alive) co_return std::nullopt;
    // A false result means the limit came first. That is told through switchTimedOut_, not as a
    // problem text.
    if (!done->result()) {
        switchTimedOut_ = true;
        emit changed();
        co_return std::nullopt;
    }
    // setEnabled read the hold again and found it still there, so the flag was not written.
    if (held_) co_return QStringLiteral("The hold could not be cleared.");
    co_return std::nullopt;
}

} // namespace qm
