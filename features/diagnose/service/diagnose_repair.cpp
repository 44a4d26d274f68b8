/*
 * Carries out the writes of one repair step on one router, chosen by writeStep and driven by the
 * findings and flags handed over at construction, which are not read again here. Small fixes are
 * built as sentences in this class; larger ones are left to install services that get a command
 * function tied to the same router. A failure leaves a step in one of two ways: thrown, so that
 * the step is refused, or kept as text in the shared notes_ while the step counts as written. The
 * selection of another router is not kept as such a note alone but thrown on, so that no later
 * step writes to the wrong place.
 */
#include "features/diagnose/service/diagnose_repair.h"

#include "core/routeros/queued_sentences.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/auto_delete_script.h"
#include "core/scripts/diagnose_firewall_scripts.h"
#include "core/scripts/hotspot_firewall_script.h"
#include "core/scripts/pppoe_scripts.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/enforcement/status_page_service.h"
#include "core/services/enrolment/router_tunnel.h"
#include "core/services/enrolment/script_installer.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "core/vouchers/voucher_expiry_service.h"
#include "features/diagnose/diagnose_log.h"

#include <algorithm>
#include <array>

namespace qm {

namespace diagnose_repair_detail {
namespace {

const char* const kForcedAutoDelete = "quillmeade_forced_auto_delete";
// Written whole over a profile's login-by value, so a method missing from this list is switched
// off on that profile.
const char* const kLoginBy = "cookie,https,http-pap,http-chap,mac-cookie";
const char* const kFirewallUnblockScript = "quillmeade_temp_unblock";
// The engine's check after a lost reply counts scripts under this same name, spelled out there
// again, so both places must change together.
const char* const kFirewallBlockScript = "quillmeade_temp_block";

QString fullPolicyWord() { return QStringLiteral("=policy=") + QLatin1String(kRouterScriptPolicy); }

// Every sentence through `router`: refused once another router is selected.
RouterCommandFn commandsOn(BoundRouter router) {
    // The router is captured by value, so a service that stores this function holds its own
    // binding and does not depend on the repair object's field.
    return [router](QStringList words, std::chrono::milliseconds deadline) {
        return router.execute(std::move(words), deadline);
    };
}

// Another router selected: the step stops here, whatever it would swallow.
void rethrowIfSwitched(const std::exception_ptr& error) {
    // Must come first in a catch block that swallows: for any other error it returns and the
    // caller goes on to note or log it.
    if (isRouterSwitched(error)) std::rethrow_exception(error);
}

// An install's problem (or its failure) stays in the step's note; the step counts as written.
template <typename Result>
QCoro::Task<> kept(QCoro::Task<Result> install, std::optional<QString>* note) {
    // The note is assigned on success too, so an install without a problem clears text from an
    // earlier run that shares the same notes. The pointer leads into notes_, which the repair
    // object keeps alive while this waits.
    try {
        const Result result = co_await std::move(install);
        *note = result.problem();
    } catch (...) {
        // The re-check tells whether the step stuck; the note says why not.
        rethrowIfSwitched(std::current_exception());
        *note = failureText(std::current_exception());
    }
}

// The same handling for installs that return their problem text directly instead of a result
// object with problem().
QCoro::Task<> keptText(QCoro::Task<std::optional<QString>> install, std::optional<QString>* note) {
    try {
        *note = co_await std::move(install);
    } catch (...) {
        // As above: kept, not refused.
        rethrowIfSwitched(std::current_exception());
        *note = failureText(std::current_exception());
    }
}

} // namespace
} // namespace diagnose_repair_detail

namespace drd = diagnose_repair_detail;

DiagnoseRepair::DiagnoseRepair(BoundRouter router, DiagnoseFindings findings, DiagnoseRepairFlags flags, Clock& clock,
                               std::shared_ptr<DiagnosePressNotes> notes)
    : router_(std::move(router)), f_(std::move(findings)), flags_(std::move(flags)), clock_(&clock),
      notes_(std::move(notes)) {
    // The steps write through notes_ without a null check, so a caller that passes none gets a
    // private set.
    if (!notes_) notes_ = std::make_shared<DiagnosePressNotes>();
}

// writeStep has no case for these two; sent there they would end in its default branch with
// nothing written.
bool DiagnoseRepair::writes(UpToDateStep step) { return step != UpToDateStep::plans && step != UpToDateStep::theme; }

// Static, with the owner taken by value: the coroutine frame holds the repair until the step ends.
// Calling the member directly on a temporary would leave it running on a destroyed object after
// the first wait.
QCoro::Task<> DiagnoseRepair::write(std::shared_ptr<DiagnoseRepair> repair, UpToDateStep step) {
    co_await repair->writeStep(step);
}

// The same ownership rule for the firewall alone; refreshFirewallRules passes a temporary, so this
// frame is what keeps the repair alive.
QCoro::Task<> DiagnoseRepair::writeFirewall(std::shared_ptr<DiagnoseRepair> repair) {
    co_await repair->applyFirewallRules();
}

// The limit counts for one sentence, not for a step: the firewall step sends eight, so it may take
// up to eight limits in all.
QCoro::Task<RouterRows> DiagnoseRepair::send(QStringList words) {
    return router_.execute(std::move(words), DiagnoseChecker::kStepWriteLimit);
}

QCoro::Task<> DiagnoseRepair::writeStep(UpToDateStep step) {
    using S = UpToDateStep;
    // With no router bound, the cases that check for it here return without an error, except
    // hotspotPools, which throws. The installs passed through kept and keptText end normally even
    // when they fail, so their outcome has to be read from notes_.
    switch (step) {
    case S::script: {
        const BoundRouter router = router_;
        if (!router.isBound()) co_return;
        RouterScriptInstaller installer(drd::commandsOn(router));
        co_await installer.upgradeMainScript(*clock_);
        co_return;
    }
    case S::coreScheduler: co_await repairScheduler(); co_return;
    case S::autoDelete: co_await writeAutoDelete(); co_return;
    case S::pppoe: co_await reinstallPppoe(); co_return;
    case S::policies: co_await applyPolicies(); co_return;
    case S::orphans: co_await removeOrphans(); co_return;
    case S::lockout: {
        const BoundRouter router = router_;
        if (!router.isBound()) co_return;
        LockoutService service(drd::commandsOn(router), flags_.lockoutEnabled);
        // This install reports a failure inside its result instead of throwing it, so the change
        // of router has to be looked for by hand, where kept() would have caught it.
        const LockoutInstallResult result = co_await service.install();
        // Another router selected stops the press; any other problem is kept for the re-check.
        if (isRouterSwitched(result.firstFailure)) std::rethrow_exception(result.firstFailure);
        notes_->lockoutProblem = result.problem();
        co_return;
    }
    case S::watchCounters: {
        const BoundRouter router = router_;
        if (!router.isBound()) co_return;
        WatchCountersService service(drd::commandsOn(router));
        co_await drd::kept(service.install(), &notes_->watchCountersProblem);
        co_return;
    }
    case S::usageCounters: {
        const BoundRouter router = router_;
        if (!router.isBound()) co_return;
        UsageCountersService service(drd::commandsOn(router));
        co_await drd::kept(service.install(), &notes_->usageCountersProblem);
        co_return;
    }
    case S::customerQueues:
        if (!router_.isBound()) co_return;
        // The service is a temporary that lives until the end of this whole co_await expression.
        // Storing the task and awaiting it in a later statement would destroy the service before
        // its install has run.
        co_await drd::keptText(CustomerQueueService(drd::commandsOn(router_)).install(),
                               &notes_->customerQueuesProblem);
        co_return;
    case S::hotspotIdle:
        if (!router_.isBound()) co_return;
        co_await drd::keptText(HotspotIdleService(drd::commandsOn(router_)).install(), &notes_->hotspotIdleProblem);
        co_return;
    case S::leaseScript:
        if (!router_.isBound()) co_return;
        co_await drd::keptText(LeaseScriptService(drd::commandsOn(router_)).install(), &notes_->leaseScriptProblem);
        co_return;
    case S::hotspotPools: {
        if (!router_.isBound()) throw AppException(QStringLiteral("No router connection."));
        const std::optional<QString> problem = co_await HotspotPoolsService(drd::commandsOn(router_)).fix();
        // Stored before the throw, so the text is in the notes as well as in the error, and a fix
        // without a problem clears the older note.
        notes_->hotspotPoolsProblem = problem;
        if (problem) throw AppException(*problem);
        co_return;
    }
    case S::firewall: co_await applyFirewallRules(); co_return;
    case S::tunnel: co_await repairTunnel(); co_return;
    case S::subscriberPage: co_await installSubscriberPage(); co_return;
    case S::portLimit: co_await repairRentedPorts(); co_return;
    case S::loginMethods: co_await applyLoginMethods(); co_return;
    case S::voucherExpiry: co_await reinstallVoucherExpiry(); co_return;
    case S::clock: co_await fixClock(); co_return;
    default:
        // Not checked by this build, so never due here.
        co_return;
    }
}

QCoro::Task<> DiagnoseRepair::repairScheduler() {
    const QString name = f_.corePair.name();
    const QString onEvent = QStringLiteral("=on-event=/system script run ") + name;
    // A missing scheduler is added with every property; one that exists gets only the properties
    // found wrong, in the branch below.
    if (!f_.corePair.schedulerPresent) {
        const QStringList words{Scheduler::sentences().command(QStringLiteral("add")),
                                QStringLiteral("=name=") + name,
                                QStringLiteral("=interval=1m"),
                                onEvent,
                                drd::fullPolicyWord(),
                                QStringLiteral("=disabled=no")};
        co_await send(words);
        co_return;
    }
    // Starts with two words, the command and the id. An enabled scheduler with the right target
    // but a wrong interval ends with three, the third being =interval=1m. An interval that is
    // acceptable though not one minute stays, and policies are left to applyPolicies.
    QStringList words{Scheduler::sentences().command(QStringLiteral("set")),
                      QStringLiteral("=.id=") + f_.corePair.schedulerId.value_or(QString())};
    if (!f_.corePair.schedulerEnabled) words << QStringLiteral("=disabled=no");
    if (!f_.corePair.intervalAcceptable()) words << QStringLiteral("=interval=1m");
    if (f_.corePair.targetMissing) words << onEvent;
    // Two words alone would name a scheduler and change nothing, so nothing is sent.
    if (words.size() > 2) co_await send(words);
}

QCoro::Task<> DiagnoseRepair::writeAutoDelete() {
    const BoundRouter router = router_;
    router.ensureCurrent();
    // The script and its scheduler go to the channel together: another router
    // selected meanwhile refuses only what comes after, so the pair is never
    // left half written on this one.
    QList<QStringList> pair;
    std::optional<AutoDeleteInterval> keepToWrite;
    if (f_.autoDeleteScriptDue()) {
        // The keep time comes from the app's flags unless the migration found one on record, which
        // then wins and is clamped: a value below kMinSeconds is written as kMinSeconds, one above
        // kMaxSeconds as kMaxSeconds.
        std::int64_t seconds = flags_.keep.seconds();
        if (f_.autoDeleteMigration && f_.autoDeleteMigration->keepSeconds)
            seconds = std::clamp<std::int64_t>(*f_.autoDeleteMigration->keepSeconds, AutoDeleteInterval::kMinSeconds,
                                               AutoDeleteInterval::kMaxSeconds);
        const AutoDeleteInterval toWrite(seconds);
        pair << AutoDeletePairWriter::scriptWords(f_.autoDeleteMode, toWrite, f_.autoDeletePair.scriptPresent,
                                                  f_.autoDeletePair.scriptId);
        // Remembered only in keep mode and only when the router gets another value than the flags
        // hold; with equal values there is nothing to report back.
        if (f_.autoDeleteMode == AutoDeleteMode::keep && !(toWrite == flags_.keep)) keepToWrite = toWrite;
    }
    if (f_.autoDeleteSchedulerDue()) {
        AutoDeletePairWriter::SchedulerFlags flags;
        flags.id = f_.autoDeletePair.schedulerId;
        flags.interval = f_.autoDeletePair.intervalWrong();
        flags.onEvent = f_.autoDeletePair.targetMissing;
        const QStringList scheduler = AutoDeletePairWriter::schedulerWords(f_.autoDeletePair.schedulerPresent, flags);
        // An empty sentence means the scheduler needs no change and must not be queued.
        if (!scheduler.isEmpty()) pair << scheduler;
    }
    if (pair.isEmpty()) co_return;
    const std::vector<CommandOutcome> outcomes =
        co_await sendQueued(drd::commandsOn(router), pair, CommandExecutorService::kDefaultDeadline);
    // Set only with the script, which goes first.
    if (keepToWrite && !outcomes.front().error) keepWritten_ = *keepToWrite;
    // Comes after keepWritten_ is set: if the script landed and the scheduler failed, the keep
    // time now on the router is still recorded before the step is refused.
    for (const CommandOutcome& o : outcomes)
        if (o.error) std::rethrow_exception(o.error);
}

// Rewrites both halves in full, whatever was wrong with them. Each half chooses for itself between
// set by id and add by name, so a script that exists can be paired with a scheduler that does not.
QCoro::Task<> DiagnoseRepair::reinstallPppoe() {
    const QString name = f_.pppoePair.name();
    QStringList script =
        f_.pppoePair.scriptPresent
            ? QStringList{Scripts::sentences().command(QStringLiteral("set")),
                          QStringLiteral("=.id=") + f_.pppoePair.scriptId.value_or(QString())}
            : QStringList{Scripts::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name};
    // Source and version comment travel in one sentence, so the version on the router changes
    // together with the text it describes.
    script << QStringLiteral("=source=") + pppoeEnforcementScript()
           << QStringLiteral("=comment=") + QLatin1String(kPppoeScriptVersion) << drd::fullPolicyWord();
    QStringList scheduler =
        f_.pppoePair.schedulerPresent
            ? QStringList{Scheduler::sentences().command(QStringLiteral("set")),
                          QStringLiteral("=.id=") + f_.pppoePair.schedulerId.value_or(QString())}
            : QStringList{Scheduler::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name};
    // No disabled word is sent: an existing scheduler keeps its enabled or disabled state, and a
    // new one starts enabled, as RouterOS does by default.
    scheduler << QStringLiteral("=interval=00:01:00") << QStringLiteral("=on-event=/system script run ") + name
              << drd::fullPolicyWord();
    // Together, as the auto-delete pair: never a script without its scheduler.
    router_.ensureCurrent();
    // Script first, because the scheduler's on-event calls it by name.
    const QList<QStringList> pair{script, scheduler};
    const std::vector<CommandOutcome> outcomes =
        co_await sendQueued(drd::commandsOn(router_), pair, DiagnoseChecker::kStepWriteLimit);
    // Both outcomes are in by now, and the first error in queue order refuses the step; the other
    // half may have landed, and a new run writes both again.
    for (const CommandOutcome& o : outcomes)
        if (o.error) std::rethrow_exception(o.error);
}

QCoro::Task<> DiagnoseRepair::applyPolicies() {
    // reinstallPppoe sends the full policy with both halves, so a due pair needs nothing here.
    // This relies on f_ still being the check from before the writes: pppoe counts as due even
    // after its step has run.
    const bool pppoeDue = f_.due().contains(UpToDateStep::pppoe);
    const std::array<const ScriptPairHealth*, 3> pairs{&f_.corePair, &f_.autoDeletePair, &f_.pppoePair};
    for (const ScriptPairHealth* pair : pairs) {
        if (!pair->applies) continue;
        if (pair == &f_.pppoePair && pppoeDue) continue;
        // The pointer has two levels of meaning. Null says that this half has its policies and is
        // skipped; a pointer to an empty optional says that the write is due but the id is
        // unknown, and the pair's name is used instead.
        const QList<std::pair<QString, const std::optional<QString>*>> menus{
            {QString::fromLatin1(Scripts::kPath), pair->scriptMissesPolicies ? &pair->scriptId : nullptr},
            {QString::fromLatin1(Scheduler::kPath), pair->schedulerMissesPolicies ? &pair->schedulerId : nullptr}};
        for (const auto& [menu, id] : menus) {
            if (!id) continue;
            QStringList words{menu + QStringLiteral("/set")};
            if (*id && !(*id)->isEmpty())
                words << QStringLiteral("=.id=") + **id;
            else
                words << QStringLiteral("=numbers=") + pair->name();
            words << drd::fullPolicyWord();
            try {
                // Any failure but a change of router is only logged, so this step ends without an
                // error even when no policy could be set.
                co_await send(words);
            } catch (...) {
                // One policy left as it was does not stop the others.
                drd::rethrowIfSwitched(std::current_exception());
                qCDebug(lcDiagnose).noquote() << "[Diagnose] policy for " + menu + "/" + pair->name() + ": " +
                                                     failureText(std::current_exception());
            }
        }
    }
}

QCoro::Task<> DiagnoseRepair::removeOrphans() {
    if (f_.keepaliveSchedulerId) {
        const QStringList words{Scheduler::sentences().command(QStringLiteral("remove")),
                                QStringLiteral("=.id=") + *f_.keepaliveSchedulerId};
        co_await send(words);
    }
    // Hands over from the forced scheduler to the regular one, when the forced one was enabled
    // with its script in place and the regular one is disabled. It must come before the removal
    // below: in the other order, a failure in between would leave neither enabled. If the forced
    // one was disabled too, the regular one stays off.
    if (f_.forcedAutoDeleteSchedulerId && f_.forcedAutoDeleteSchedulerEnabled && f_.forcedAutoDeleteScript &&
        f_.autoDeletePair.schedulerPresent && !f_.autoDeletePair.schedulerEnabled &&
        f_.autoDeletePair.options().disabledIsChoice) {
        const BoundRouter router = router_;
        router.ensureCurrent();
        AutoDeletePairWriter writer(drd::commandsOn(router));
        AutoDeletePairWriter::SchedulerFlags flags;
        flags.enable = true;
        flags.id = f_.autoDeletePair.schedulerId;
        co_await writer.writeScheduler(true, flags);
    }
    // The scheduler goes before its script, so a failure between the two cannot leave a scheduler
    // calling a script that is gone.
    if (f_.forcedAutoDeleteSchedulerId) {
        const QStringList words{Scheduler::sentences().command(QStringLiteral("remove")),
                                QStringLiteral("=.id=") + *f_.forcedAutoDeleteSchedulerId};
        co_await send(words);
    }
    if (f_.forcedAutoDeleteScript) {
        const QStringList words{Scripts::sentences().command(QStringLiteral("remove")),
                                QStringLiteral("=numbers=") + QLatin1String(drd::kForcedAutoDelete)};
        co_await send(words);
    }
    // Maps scheduler id to the script name it calls. The loop waits on the router in each round,
    // so it walks a local copy whose iterators no change to f_ can touch.
    const QMap<QString, QString> broken = f_.orphanTargets;
    for (auto it = broken.constBegin(); it != broken.constEnd(); ++it) {
        const QString id = it.key();
        try {
            const QStringList count{Scripts::sentences().command(QStringLiteral("print")),
                                    QStringLiteral("?name=") + it.value(), QStringLiteral("=count-only=")};
            // The findings may be out of date, as earlier steps can have added the script since,
            // so the router is asked again just before the removal.
            const RouterRows rows = co_await send(count);
            // A count that cannot be read is taken as 1, so the scheduler stays. Only a clear 0
            // lets the removal go ahead.
            if (CommandExecutorService::countFrom(rows).value_or(1) != 0) continue;
            const QStringList remove{Scheduler::sentences().command(QStringLiteral("remove")),
                                     QStringLiteral("=.id=") + id};
            co_await send(remove);
        } catch (...) {
            // A broken scheduler left behind is tried again on the next run.
            drd::rethrowIfSwitched(std::current_exception());
            qCDebug(lcDiagnose).noquote()
                << "[Diagnose] could not remove broken scheduler " + id + ": " + failureText(std::current_exception());
        }
    }
}

QCoro::Task<> DiagnoseRepair::applyLoginMethods() {
    const QStringList read{HotspotServerProfiles::sentences().command(QStringLiteral("print")),
                           QStringLiteral("=.proplist=.id")};
    const RouterRows rows = co_await send(read);
    // One set for each profile. A failure ends the step with the earlier profiles already changed,
    // which is harmless to repeat because the value written is the same each time.
    for (const RouterRow& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        // Without an id the set would not name a profile.
        if (id.isEmpty()) continue;
        const QStringList words{HotspotServerProfiles::sentences().command(QStringLiteral("set")),
                                QStringLiteral("=.id=") + id,
                                QStringLiteral("=login-by=") + QLatin1String(drd::kLoginBy)};
        co_await send(words);
    }
}

QCoro::Task<> DiagnoseRepair::reinstallVoucherExpiry() {
    const BoundRouter router = router_;
    if (!router.isBound()) co_return;
    VoucherExpiryService service(drd::commandsOn(router));
    const std::optional<QString> problem = co_await service.reinstallScript();
    // The service returns its problem as text; throwing it makes the step refused instead of
    // merely noted.
    if (problem) throw AppException(*problem);
}

QCoro::Task<> DiagnoseRepair::repairRentedPorts() {
    const BoundRouter router = router_;
    if (!router.isBound()) co_return;
    // These two services get the channel itself and not commandsOn, so the check for another
    // router between them is made by hand.
    CommandExecutorService* channel = &router.channel();
    QStringList problems;
    const RentRepairResult repaired = co_await RentedNetworkService(*channel).repair();
    // A switch between the two halves stops the step.
    router.ensureCurrent();
    // Problems of the first half do not stop the second. Both lists end in one note, for example
    // "a; b" for one problem from each, and with none the note is cleared. Nothing is thrown for
    // them.
    if (repaired.error) problems << *repaired.error;
    problems << repaired.failures;
    const PortLimitInstallResult installed = co_await PortLimitService(*channel).install();
    if (const auto problem = installed.problem()) problems << *problem;
    notes_->portLimitProblem =
        problems.isEmpty() ? std::nullopt : std::optional<QString>(problems.join(QStringLiteral("; ")));
}

QCoro::Task<> DiagnoseRepair::fixClock() {
    const BoundRouter router = router_;
    // Without a usable reading there is nothing to correct from, so the step ends with no write
    // and no error.
    if (!router.isBound() || !f_.clockReading || !f_.clockReading->usable()) co_return;
    RouterClockService service(drd::commandsOn(router), *clock_);
    // The wipe time is handed over only while a wipe is scheduled; a time left in the findings
    // without one is ignored.
    const std::optional<QDateTime> armed = f_.wipeScheduled ? f_.wipeAt : std::nullopt;
    const ClockFixResult result = co_await service.fix(*f_.clockReading, armed);
    // Kept before the error is thrown, so the result of a failed fix is recorded too.
    clockFix_ = result;
    if (result.error) throw AppException(*result.error);
}

QCoro::Task<> DiagnoseRepair::repairTunnel() {
    const BoundRouter router = router_;
    // An unbound router is let past this check on purpose of the branch below, which reports it as
    // a problem text that also reaches the note.
    if (router.isBound()) router.ensureCurrent();
    const std::optional<RouterModel>& selected = flags_.record;
    std::optional<QString> problem;
    // The record comes from the flags and the channel from router_, so their ids must match;
    // otherwise one router's key and password would be used to repair another's tunnel.
    if (!router.isBound() || !selected || selected->id != router.id()) {
        problem = QStringLiteral("No router selected.");
    } else {
        RouterTunnel::Record record{
            selected->privateKey.value_or(QString()), selected->allowedIp, {selected->password}};
        // When no router-side address can be derived from the record, there is no enrolment to
        // restore and nothing is sent.
        if (!RouterTunnel::routerSideAddress(record.allowedIp)) {
            problem = RouterTunnel::neverEnrolledText();
        } else {
            RouterTunnel tunnel(routerCommandsOf(router.channel()), EnrolmentSettings::current());
            problem = co_await tunnel.repair(std::move(record));
        }
    }
    // Set on every outcome that gets this far, so a repair that worked clears the older text; a
    // problem is both noted and thrown.
    notes_->tunnelProblem = problem;
    if (problem) throw AppException(*problem);
}

QCoro::Task<> DiagnoseRepair::installSubscriberPage() {
    const BoundRouter bound = router_;
    if (!bound.isBound()) co_return;
    StatusPageService service(drd::commandsOn(bound));
    try {
        // The returned values are dropped: for this step only an exception counts as failure.
        if (flags_.statusPage)
            (void)co_await service.write();
        else
            (void)co_await service.ensureDenyAllLast();
    } catch (...) {
        // The note keeps the text; the step is refused with it.
        notes_->subscriberPageProblem = failureText(std::current_exception());
        // Rethrows the original exception, so a caller can still tell a change of router from
        // other failures.
        throw;
    }
}

// Installs two temporary scripts, runs them and removes them again. A failure after the first loop
// leaves the method at once, and copies still on the router are cleared by that loop on the next
// run.
QCoro::Task<> DiagnoseRepair::applyFirewallRules() {
    const bool block = flags_.blockRouterSharing;
    const MenuSentences scripts = Scripts::sentences();
    const QString unblock = QString::fromLatin1(drd::kFirewallUnblockScript);
    const QString blockScript = QString::fromLatin1(drd::kFirewallBlockScript);
    const QString policy = QStringLiteral("=policy=") + QLatin1String(kRouterScriptPolicy);
    // The unblock script runs first, so what the block script sets up is what remains at the end.
    const QStringList inRunOrder{unblock, blockScript};
    const QStringList inRemoveOrder{blockScript, unblock};
    // Copies an earlier run left behind go first; they may be gone already.
    for (const QString& name : inRunOrder) {
        try {
            const QStringList words{scripts.command(QStringLiteral("remove")), QStringLiteral("=numbers=") + name};
            co_await send(words);
        } catch (...) {
            // Nothing to remove; another router selected stops the writer.
            if (isRouterSwitched(std::current_exception())) throw;
        }
    }
    const QStringList addUnblock{scripts.command(QStringLiteral("add")), QStringLiteral("=name=") + unblock,
                                 QStringLiteral("=source=") + firewallUnblockScript(), policy};
    // Both scripts are added before either runs, so a failed add leaves the rules on the router as
    // they were.
    co_await send(addUnblock);
    // The block setting goes into the script's source and does not decide whether it runs: with
    // blocking off, both scripts are still added and run.
    const QStringList addBlock{scripts.command(QStringLiteral("add")), QStringLiteral("=name=") + blockScript,
                               QStringLiteral("=source=") +
                                   buildVpnBlockingScript(block, EnrolmentSettings::current().upstreamDnsServers),
                               policy};
    co_await send(addBlock);
    for (const QString& name : inRunOrder) {
        // The run command takes =number=, while remove takes =numbers=; the two words are not
        // interchangeable.
        const QStringList run{scripts.command(QStringLiteral("run")), QStringLiteral("=number=") + name};
        co_await send(run);
    }
    // The block script goes first, and firewallLanded looks for that one alone. If only the reply
    // to the last removal is lost, its count is already 0, and with a healthy audit the write
    // counts as landed.
    for (const QString& name : inRemoveOrder) {
        const QStringList remove{scripts.command(QStringLiteral("remove")), QStringLiteral("=numbers=") + name};
        co_await send(remove);
    }
}

} // namespace qm
