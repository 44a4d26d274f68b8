#include "features/diagnose/service/diagnose_engine.h"
#include "features/diagnose/service/diagnose_engine_reads.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/diagnose_firewall_scripts.h"
#include "core/scripts/hotspot_firewall_script.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/services/upgrade/router_up_to_date.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/diagnose/model/diagnose_run_text.h"
#include "features/diagnose/diagnose_log.h"

namespace qm {

namespace {

const QString kStoppedAnswering = QStringLiteral(
    "The router stopped answering during Upgrade & Repair; nothing after that step was sent. Try again when it "
    "answers.");

// Every step, in order: a one-row repair skips all but its own.
QSet<UpToDateStep> allStepsBut(const QSet<UpToDateStep>& only) {
    QSet<UpToDateStep> skip;
    for (int i = 0; i <= static_cast<int>(UpToDateStep::rechecking); ++i) {
        const auto step = static_cast<UpToDateStep>(i);
        if (!only.contains(step)) skip.insert(step);
    }
    return skip;
}

// After a lost or late reply: whether the router holds the rule set, with no
// rewrite left half done. Any failed read counts as not.
QCoro::Task<bool> firewallLanded(BoundRouter router) {
    try {
        HotspotFirewallService service([router](QStringList words, std::chrono::milliseconds deadline) {
            return router.execute(std::move(words), deadline);
        });
        const FirewallAudit audit = co_await service.audit();
        if (!audit.healthy()) co_return false;
        const QStringList count{Scripts::sentences().command(QStringLiteral("print")),
                                QStringLiteral("?name=quillmeade_temp_block"), QStringLiteral("=count-only=")};
        const RouterRows rows = co_await router.execute(count, HotspotFirewallService::kDeadline);
        co_return CommandExecutorService::countFrom(rows) == std::optional<qint64>(0);
    } catch (...) {
        // Not read: the router is not known to hold it.
        co_return false;
    }
}

} // namespace

QString DiagnoseEngine::adminRefusal() {
    return QStringLiteral("Writing to the router needs the \"router.admin\" permission.");
}

std::shared_ptr<DiagnoseEngine> DiagnoseEngine::appWide(std::shared_ptr<DiagnoseRouterLink> routers,
                                                        const MembershipScopes& scopes, UpgradeWriting writing,
                                                        DiagnoseUndoSeams undo, DiagnoseLookSeams theme) {
    auto model = std::make_shared<DiagnoseEngine>(std::move(routers), std::nullopt, false);
    model->setWriting(std::move(writing));
    const MembershipScopes* standing = &scopes;
    model->setMayAdmin([standing] { return standing->can(ShopPermission::routerAdmin); });
    model->setUndoSeams(std::move(undo));
    model->setLookSeams(std::move(theme));
    return model;
}

QCoro::Task<> DiagnoseEngine::fixHotspotPoolsNow() {
    QSet<UpToDateStep> only;
    only.insert(UpToDateStep::hotspotPools);
    co_await upgradeAndRepair(std::move(only));
}

QCoro::Task<> DiagnoseEngine::upgradeAndRepair(std::optional<QSet<UpToDateStep>> only) {
    if (upgrading_ || undoing_ || !routersAlive()) co_return;
    if (anyWriting()) {
        // Another model writes: the press says so and sends nothing.
        upgradeResult_.reset();
        upgradeError_ = busyRefusal();
        s_.runError = busyRefusal();
        notify();
        co_return;
    }
    // The press works on the router whose check the screen shows, from start to end.
    const std::optional<BoundRouter> router = pressRouter();
    if (router && !router->isCurrent()) {
        // Said once: the next press starts with its own check of the router selected then.
        bound_.reset();
        upgradeResult_.reset();
        upgradeError_ = router->switchedText();
        s_.runError = upgradeError_;
        notify();
        co_return;
    }
    // The run holds the engine until it ends.
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    const std::shared_ptr<DiagnoseRouterLink> routers = routers_;
    pinned_ = router;
    upgrading_ = true;
    UpgradeWriting writing = writing_;
    writing.begin();
    ++undoGeneration_;
    undoRecord_.reset();
    // The tunnel is repaired only when the user saw it due before pressing.
    const bool tunnelDue = !only && due().contains(UpToDateStep::tunnel);
    const QString id = router ? router->id() : selectedId();
    running_ = true;
    s_.runError.reset();
    s_.stoppedAnswering = false;
    s_.undoUnanswered = false;
    upgradeError_.reset();
    clearPressNotes();
    themeTried_ = false;
    step_ = DiagnoseStep::fixing;
    notify();

    Clock& clock = routers->clock();
    try {
        co_await withDeadline(clock, kFlagsDeadline, routers->refreshUpgradeHold(), QStringLiteral("the router flags"));
    } catch (...) {
        // The flags are read again by the check.
        qCDebug(lcDiagnose).noquote() << "[Undo] flags: " + failureText(std::current_exception());
    }
    if (!routers->alive()) {
        writing.end();
        upgrading_ = false;
        pinned_.reset();
        co_return;
    }
    if (!only && selectedId() == id && upgradeHeld()) {
        try {
            co_await routers->setUpgradeHold(std::nullopt);
        } catch (...) {
            // A hold left in place only keeps the automatic runs from writing.
            qCDebug(lcDiagnose).noquote() << "[Undo] hold not cleared: " + failureText(std::current_exception());
        }
    }
    QSet<UpToDateStep> skip;
    if (only)
        skip = allStepsBut(*only);
    else if (!tunnelDue)
        skip.insert(UpToDateStep::tunnel);

    std::optional<UpToDateResult> result;
    std::optional<QString> error;
    try {
        if (!routers->alive()) throw AppException(QStringLiteral("The router session ended."));
        RouterUpToDate run(self, clock);
        result = co_await run.run(only ? QStringLiteral("row") : QStringLiteral("press"), skip, kUpgradeCheckDeadline);
    } catch (...) {
        // The run's failure is the press's error.
        error = failureText(std::current_exception());
        qCDebug(lcDiagnose).noquote() << QStringLiteral("[Diagnose] Upgrade and Repair failed: ") + *error;
    }
    writing.end();
    upgrading_ = false;
    pinned_.reset();
    if (!routers->alive()) co_return;
    if (selectedId() != id) {
        // Another router now: its own check; the press's line says what was done on the router it ran on.
        running_ = false;
        step_.reset();
        // What was read on the router left behind is not shown for the new one.
        s_ = DiagnoseFindings{};
        s_.lean = lean_;
        clearPressNotes();
        upgradeResult_.reset();
        upgradeError_ = router ? std::optional<QString>(diagnoseSwitchedRunText(router->name(), result)) : std::nullopt;
        notify();
        const std::optional<QString> line = upgradeError_;
        if (!bindSelected()) {
            // The new router is still opening: its check comes once it is open.
            s_.runError = line;
            notify();
            co_return;
        }
        co_await runDiagnostics(false);
        // Shown under the new router's check unless that check has its own error.
        if (line && !s_.runError) {
            s_.runError = line;
            notify();
        }
        co_return;
    }
    upgradeResult_ = result;
    upgradeError_ = error;
    if (result) {
        // A step the check after the writes found landed, its reply lost, is no longer refused.
        StepFailures kept;
        for (const auto& f : refused_)
            if (result->refused.contains(f.first)) kept << f;
        refused_ = kept;
        if (result->allGood.value_or(false) && !id.isEmpty()) routers->noteEntryChecked(id, mayAdmin());
        QList<UpToDateStep> didNotStick;
        for (UpToDateStep step : result->stillDue)
            if (result->written.contains(step)) didNotStick << step;
        if (result->timedOut && !result->recheckUnfinished) {
            s_.runError = kStoppedAnswering;
            s_.stoppedAnswering = true;
        } else if (result->outcome == UpToDateOutcome::checkFailed && result->written.isEmpty() &&
                   lastReadUnanswered()) {
            // The check before the writes ended on reads the router no longer answered.
            s_.runError = kStoppedAnswering;
            s_.stoppedAnswering = true;
        } else if (!result->refused.isEmpty() || result->stoppedAt) {
            s_.runError = result->detail;
        } else if (!didNotStick.isEmpty()) {
            const QString line = QStringLiteral("Upgrade & Repair could not finish: ") +
                                 didNotStickLines(didNotStick).join(QStringLiteral("; "));
            qCDebug(lcDiagnose).noquote() << QStringLiteral("[Diagnose] ") + line;
            s_.runError = line;
        } else if (result->outcome != UpToDateOutcome::checkFailed) {
            if (result->detail && !result->detail->isEmpty()) s_.runError = result->detail;
        } else if (!s_.runError || s_.runError->isEmpty()) {
            s_.runError = result->detail;
        }
    } else if (error) {
        s_.runError = error;
    }
    running_ = false;
    step_.reset();
    notify();
    if (!lean_) detach(loadUndo(), QStringLiteral("DiagnoseEngine undo offer"));
}

QCoro::Task<std::optional<QString>> DiagnoseEngine::refreshFirewallRules() {
    if (firewallApplying_) co_return QStringLiteral("Please wait...");
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    firewallApplying_ = true;
    notify();
    std::optional<QString> line;
    const BoundRouter router = writeRouter();
    std::exception_ptr error;
    try {
        co_await DiagnoseRepair::writeFirewall(makeRepair(router));
    } catch (...) {
        // Told below, once the router was asked when the reply may have been lost.
        error = std::current_exception();
    }
    // A reply lost or late: the rules may have landed, and the router says whether they did.
    bool unasked = false;
    if (error && !isRouterSwitched(error) && writeMayHaveLanded(error)) {
        const bool landed = co_await firewallLanded(router);
        if (landed) error = nullptr;
        // Another router selected before this one could be asked: not known to have failed.
        else if (!router.isCurrent())
            unasked = true;
    }
    if (error) {
        // The screen shows the failure in its toast; another router's selection in its own words.
        line = unasked                   ? router.switchedText()
               : isRouterSwitched(error) ? failureText(error)
                                         : QStringLiteral("Firewall update failed: ") + failureText(error);
    }
    firewallApplying_ = false;
    notify();
    co_return line;
}

} // namespace qm
