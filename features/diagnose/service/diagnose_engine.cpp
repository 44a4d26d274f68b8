/*
 * Checks a router's Quillmeade setup and writes the parts that are due. A run binds one router,
 * reads its clock, scripts and schedulers first, then takes the other checks one after another,
 * and each puts its result or its own error into the findings. The run's Reads object and a
 * generation counter keep a run that has been overtaken away from the shown findings and the
 * running state. Writes start from those findings: applyDue pins the router they were read on,
 * begins an undo record and takes the steps in order through writeDue. From there write handles
 * the theme and the plans itself and hands the other steps to a DiagnoseRepair.
 */
#include "features/diagnose/service/diagnose_engine.h"

#include "core/routeros/lost_reply.h"
#include "features/diagnose/service/diagnose_engine_reads.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/session_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/command_executor_service.h"
#include "core/scripts/auto_delete_script.h"
#include "core/scripts/pppoe_scripts.h"
#include "core/scripts/router_artefacts.h"
#include "core/scripts/voucher_expiry_script.h"
#include "core/services/clock/router_clock_service.h"
#include "core/services/enrolment/script_installer.h"
#include "core/vouchers/voucher_expiry_service.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "core/vouchers/router_date.h"
#include "features/diagnose/model/diagnose_run_text.h"
#include "features/diagnose/diagnose_log.h"

#include <QScopeGuard>

#include <algorithm>
#include <array>

namespace qm {

namespace diagnose_engine_detail {
namespace {

// The time one write step may take in writeDue; the theme step is awaited without it.
constexpr std::chrono::milliseconds kStepLimit = DiagnoseChecker::kStepWriteLimit;
// A script looked up for its presence alone: if it is on the router, the clock counts as set by
// hand.
const char* const kClockManual = "quillmeade_clock_manual";
const char* const kForcedAutoDelete = "quillmeade_forced_auto_delete";
const char* const kVoucherExpiry = "quillmeade_voucher_expiry";
const char* const kKeepalive = "wireguard-keepalive";
// Also looked up for its presence alone: while this script exists, a firewall rewrite counts as
// unfinished.
const char* const kTempBlock = "quillmeade_temp_block";

// An audit that could not be made: it carries only its read error.
template <typename Audit>
Audit failedAudit(const char* text) {
    Audit audit;
    audit.error = QString::fromLatin1(text);
    return audit;
}

// Names are the keys, so of two rows with the same name the later one replaces the earlier.
QHash<QString, RouterRow> byName(const RouterRows& rows) {
    QHash<QString, RouterRow> out;
    for (const RouterRow& r : rows) out.insert(rowText(r, QStringLiteral("name")), r);
    return out;
}

// Hands back a copy, so the row stays usable after the table is gone; a name not in the table
// gives none.
std::optional<RouterRow> rowOf(const QHash<QString, RouterRow>& rows, const QString& name) {
    const auto it = rows.constFind(name);
    if (it == rows.constEnd()) return std::nullopt;
    return *it;
}

// The flag may come as a bool or as text. Text other than "true" or "yes" counts as enabled.
bool disabledText(const RouterRow& row) {
    const QVariant v = row.value(QStringLiteral("disabled"));
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    const QString t = rowText(row, QStringLiteral("disabled"));
    return t == QLatin1String("true") || t == QLatin1String("yes");
}

// The exception is thrown again to learn its type, so `error` must hold one; a null pointer must
// not be passed.
bool isTimeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutException&) {
        // A TimeoutException of any kind is a time-out.
        return true;
    } catch (...) {
        // Any other failure is judged by its kind below.
    }
    return failureKindOf(error) == FailureKind::timeout;
}

// The router could not be reached (refused, no route, no connection): like a
// time-out, it is not answering.
bool notReached(const std::exception_ptr& error) {
    return routerNotReached(error) || failureKindOf(error) == FailureKind::connectionFailed;
}

// Another router selected: the run stops here, whatever the step would swallow.
void rethrowIfSwitched(const std::exception_ptr& error) {
    if (isRouterSwitched(error)) std::rethrow_exception(error);
}

// Router and words are taken by value: the coroutine keeps its own copies across the wait, so a
// caller may hand over temporaries or return the task before it is done.
QCoro::Task<RouterRows> sendOn(BoundRouter router, QStringList words, std::chrono::milliseconds deadline) {
    co_return co_await router.execute(std::move(words), deadline);
}

// The write holds the engine: a write that outlives its deadline runs on after
// the run has dropped it.
QCoro::Task<> writeHeld(std::shared_ptr<DiagnoseEngine> self, UpToDateStep step,
                        QCoro::Task<> (DiagnoseEngine::*writer)(UpToDateStep)) {
    co_await ((*self).*writer)(step);
}

} // namespace
} // namespace diagnose_engine_detail

namespace dvm = diagnose_engine_detail;

// Sends one command and notes how it ended. An answer clears both flags and a failure sets each by
// its kind, so they describe the command that finished last. The flags are shared pointers, so a
// command that ends late still has somewhere to write.
QCoro::Task<RouterRows> DiagnoseEngine::Reads::noteAnswer(BoundRouter router, QStringList words,
                                                          std::chrono::milliseconds deadline,
                                                          std::shared_ptr<bool> unanswered,
                                                          std::shared_ptr<bool> closed) {
    std::exception_ptr failed;
    try {
        RouterRows rows = co_await router.execute(std::move(words), deadline);
        *unanswered = false;
        *closed = false;
        co_return rows;
    } catch (...) {
        // Noted, then passed on to the read.
        failed = std::current_exception();
    }
    *unanswered = dvm::isTimeout(failed) || dvm::notReached(failed);
    *closed = closedBeforeReply(failed);
    // The same exception goes on unchanged, so the reader can still tell a time-out from a
    // refusal.
    std::rethrow_exception(failed);
}

DiagnoseEngine::DiagnoseEngine(std::shared_ptr<DiagnoseRouterLink> routers, std::optional<RouterModel> forRouter,
                               bool lean)
    : routers_(std::move(routers)), forRouter_(std::move(forRouter)), lean_(lean) {
    s_.lean = lean;
    // A missing link or selection is allowed and leaves the engine without the switch signal. With
    // `this` as the context object, Qt ends the connection when the engine is destroyed.
    if (SelectedRouter* selection = routers_ ? routers_->selection() : nullptr)
        connect(selection, &SelectedRouter::switched, this, [this] { onRouterSwitched(); });
}

void DiagnoseEngine::onRouterSwitched() {
    // An engine made for one router, and a run under way, keep their state: the run stops itself.
    if (forRouter_ || lean_ || running_ || upgrading_ || undoing_) return;
    // What was read on the router left behind is not shown, nor written, for the new one.
    s_ = DiagnoseFindings{};
    // Fresh findings know nothing of the engine's kind, so the lean mark has to be put back.
    s_.lean = lean_;
    upgradeResult_.reset();
    upgradeError_.reset();
    ++undoGeneration_;
    undoRecord_.reset();
    clearPressNotes();
    notify();
}

DiagnoseEngine::~DiagnoseEngine() = default;

// The router whose stored settings count, such as the lockout switch and the keep time: the
// engine's fixed router if it has one, else the selected one.
std::optional<RouterModel> DiagnoseEngine::flagRouter() const {
    if (forRouter_) return forRouter_;
    return selectedRouter();
}

std::optional<RouterModel> DiagnoseEngine::selectedRouter() const {
    SelectedRouter* selection = routers_ ? routers_->selection() : nullptr;
    if (!selection) return std::nullopt;
    return selection->selectedRouter();
}

std::optional<BoundRouter> DiagnoseEngine::bindSelected() const {
    SelectedRouter* selection = routers_ ? routers_->selection() : nullptr;
    if (!selection) return std::nullopt;
    return selection->bind();
}

// False before the first run; the pointers are tested from the outside in, so no missing object is
// read.
bool DiagnoseEngine::lastReadUnanswered() const { return reads_ && reads_->unanswered && *reads_->unanswered; }

bool DiagnoseEngine::lastReadClosed() const { return reads_ && reads_->closed && *reads_->closed; }

// Without a link the system clock stands in, so deadlines and waits still work.
Clock& DiagnoseEngine::routerClock() const { return routers_ ? routers_->clock() : Clock::system(); }

// An engine without a fixed router accepts whatever is selected, even nothing; a fixed one needs
// its own router to be the selected one.
bool DiagnoseEngine::routerSelected() const { return !forRouter_ || selectedId() == forRouter_->id; }

QString DiagnoseEngine::selectedId() const {
    if (!routersAlive() || !selectedRouter()) return {};
    return selectedRouter()->id;
}

// The newest hook replaces the one before, and its token is what allows its removal. If one caller
// got 4 and a later one 5, removeReadProgress(4) changes nothing and the later hook stays.
int DiagnoseEngine::installReadProgress(ReadProgress hook) {
    onReadProgress_ = std::move(hook);
    return ++hookToken_;
}

void DiagnoseEngine::removeReadProgress(int token) {
    if (token == hookToken_) onReadProgress_ = nullptr;
}

// The fields of the last run are reset before the first wait, and the checks then run strictly in
// order, because some use what an earlier one found: the internet line, for one, takes its tables
// from the watch counters.
QCoro::Task<> DiagnoseEngine::runDiagnostics(bool recheck) {
    if (undoing_) co_return;
    // Holds the engine until the run ends, even if its owner lets go during a wait.
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    running_ = true;
    upgradeResult_.reset();
    s_.runError.reset();
    s_.stoppedAnswering = false;
    s_.undoUnanswered = false;
    s_.scriptsReadFailed = false;
    s_.firewallRewriteUnfinished = false;
    // Notes belong to one press: a recheck after the writes keeps them, and keepPressNotes_ keeps
    // them over a plain run as well.
    if (!recheck && !keepPressNotes_) clearPressNotes();
    // Each run gets its own number. A run that finds a newer number at its end leaves running_ and
    // step_ to the newer one.
    const int generation = ++generation_;
    // The run takes its deadline and router now, before it first waits.
    auto reads = std::make_shared<Reads>();
    const std::optional<BoundRouter> router = checkRouter();
    if (router) reads->router = *router;
    // Kept after the run: applyDue writes to this router when none is pinned, so findings and
    // writes belong together.
    bound_ = router;
    if (reads->router.isBound()) {
        // Made only for a bound router. A null reads->reads is how the checks below know that
        // there is no connection.
        reads->reads = std::make_unique<CheckReads>(reads->commands(), readDeadline_);
        CheckReads* r = reads->reads.get();
        std::weak_ptr<DiagnoseEngine> weak = weak_from_this();
        // The hook is stored in the CheckReads object itself, so a plain pointer to that object is
        // enough. The engine is held weakly, and a hook of an overtaken run returns without
        // touching the counts.
        r->onRead = [weak, generation, r] {
            auto self = weak.lock();
            if (!self || generation != self->generation_) return;
            self->readsStarted_ = r->issued;
            self->readsDone_ = r->answered;
            const int expected = self->lean_ ? kLeanReads : kFullReads;
            // The total grows with the reads actually issued: with 20 expected and 23 issued it is
            // 23, so the finished count does not run past it.
            if (self->onReadProgress_) self->onReadProgress_(r->finished, std::max(r->issued, expected));
        };
    }
    // A run still under way reads on into findings of its own that nobody shows.
    if (reads_) reads_->drop();
    // Comes after the drop above: from here the new run writes straight into the shown findings,
    // and two runs must not share them.
    reads->findings = &s_;
    reads_ = reads;
    readsStarted_ = 0;
    readsDone_ = 0;
    // Set before the notify below, so the first thing a view sees of the run is its clock step.
    step_ = DiagnoseStep::clock;
    // An undo result stays only with the router it ran on.
    if (undoResult_ && undoResultRouter_ != selectedId()) {
        undoResult_.reset();
        undoResultRouter_.clear();
    }
    // The cloud flags are read beside the router's own reads.
    if (!upgrading_ && !forRouter_ && routersAlive()) reads->flagsRead = readFlags();
    notify();
    reads->f().clockReading.reset();
    reads->f().clockSetByHand = false;

    // One error serves this whole block. If the scripts cannot be read, the plans and the tunnel
    // are skipped, while the checks after the block still run.
    try {
        // Tested first, because a fixed router that is not selected also leaves `reads` empty and
        // would otherwise get the more general message below.
        if (!reads->router.isBound() && !routerSelected())
            throw AppException(QStringLiteral("The router of this check is not selected."));
        if (!reads->reads) throw AppException(QStringLiteral("No executor available"));
        reads->router.ensureCurrent();
        co_await readScripts(reads);
        if (reads->current()) setStep(DiagnoseStep::plans);
        co_await checkPlans(reads);
        if (!lean_) {
            if (reads->current()) setStep(DiagnoseStep::tunnel);
            co_await checkTunnel(reads);
        }
        // Reached only if nothing above threw. autoDeleteChanges relies on it before it trusts the
        // script findings.
        reads->f().checked = true;
    } catch (...) {
        // The check's end: no executor or a failed read becomes the run's error.
        reads->f().runError = failureText(std::current_exception());
        reads->f().scriptsReadFailed = true;
    }
    // The clock fix excuses a stopped pair for one run only: readScripts has already used the mark
    // in judgeRun, so it is cleared here.
    reads->f().clockJustFixed = false;

    // From here on the checks stand outside the try, so each has to turn its failures into
    // findings. An exception that got out would skip the end of the run and leave running_ set. An
    // overtaken run still goes through them but no longer moves the shown step.
    if (reads->current()) setStep(DiagnoseStep::loginMethods);
    co_await checkLoginMethods(reads);
    if (reads->current()) setStep(DiagnoseStep::statusPage);
    co_await checkTheme(reads);
    if (reads->current()) setStep(DiagnoseStep::firewall);
    co_await checkFirewall(reads);
    if (!lean_) {
        if (reads->current()) setStep(DiagnoseStep::appConnections);
        co_await checkAppConnections(reads);
    }
    if (reads->current()) setStep(DiagnoseStep::watchCounters);
    co_await checkWatchCounters(reads);
    co_await checkInternetLine(reads);
    if (reads->current()) setStep(DiagnoseStep::usageCounters);
    co_await checkUsageCounters(reads);
    if (reads->current()) setStep(DiagnoseStep::lockout);
    co_await checkLockout(reads);
    if (reads->current()) setStep(DiagnoseStep::portLimit);
    co_await checkPortLimit(reads);
    if (reads->current()) setStep(DiagnoseStep::customerQueues);
    co_await checkCustomerQueues(reads);
    if (reads->current()) setStep(DiagnoseStep::hotspotIdle);
    co_await checkHotspotIdle(reads);
    if (reads->current()) setStep(DiagnoseStep::subscriberPage);
    co_await checkSubscriberPage(reads);
    if (reads->current()) setStep(DiagnoseStep::dhcp);
    co_await checkLeaseScript(reads);
    if (lean_)
        reads->f().hotspotPools.reset();
    else
        co_await checkHotspotPools(reads);

    // Detached: the run does not wait for the app version, nor for the undo offer below.
    detach(readAppVersion(), QStringLiteral("DiagnoseEngine version"));
    if (!lean_ && !upgrading_ && !undoing_) detach(loadUndo(), QStringLiteral("DiagnoseEngine undo offer"));
    // Only the latest run may report the engine idle; an older one ending now would hide that a
    // newer one is still reading.
    if (generation == generation_) {
        running_ = false;
        step_.reset();
        notify();
    }
}

// Reads the clock, then the script and scheduler tables, and derives the pair, wipe and orphan
// findings from those two tables. A failed read of either table leaves by exception and becomes
// the run's error in runDiagnostics.
QCoro::Task<> DiagnoseEngine::readScripts(std::shared_ptr<Reads> reads) {
    CheckReads* r = reads->reads.get();
    Clock& clock = routerClock();
    {
        // The clock comes before the tables because judgeRun further down measures the pairs
        // against the router's time.
        RouterClockService service(reads->commands(), clock);
        reads->f().clockReading = co_await service.read(r);
    }
    if (reads->current()) setStep(DiagnoseStep::scripts);
    const QStringList scriptRead{Scripts::sentences().command(QStringLiteral("print"))};
    const RouterRows scriptRows = co_await r->shared(scriptRead);
    const QStringList schedulerRead{Scheduler::sentences().command(QStringLiteral("print"))};
    const RouterRows schedulerRows = co_await r->shared(schedulerRead);
    const QHash<QString, RouterRow> scripts = dvm::byName(scriptRows);
    const QHash<QString, RouterRow> schedulers = dvm::byName(schedulerRows);

    reads->f().clockSetByHand = scripts.contains(QLatin1String(dvm::kClockManual));
    // Asks the router once more for this one script, and only when the table did not show it and
    // the clock is not right by itself. An answer without a readable count is taken as 0, so the
    // clock then does not count as set by hand.
    if (!reads->f().clockSetByHand && !reads->f().clockRightByItself()) {
        try {
            const QStringList count{Scripts::sentences().command(QStringLiteral("print")),
                                    QStringLiteral("?name=") + QLatin1String(dvm::kClockManual),
                                    QStringLiteral("=count-only=")};
            const RouterRows rows = co_await r->run(count);
            reads->f().clockSetByHand = CommandExecutorService::countFrom(rows).value_or(0) > 0;
        } catch (...) {
            // The note is extra; the clock check shows without it.
            qCDebug(lcDiagnose).noquote()
                << "[Diagnose] set-by-hand note not readable: " + failureText(std::current_exception());
        }
    }
    reads->f().forcedAutoDeleteScript = scripts.contains(QLatin1String(dvm::kForcedAutoDelete));
    reads->f().firewallRewriteUnfinished = scripts.contains(QLatin1String(dvm::kTempBlock));
    const auto forcedScheduler = dvm::rowOf(schedulers, QLatin1String(dvm::kForcedAutoDelete));
    // Without the scheduler the id is none and the enabled mark below is false, so "not there" and
    // "there but disabled" can be told apart by the id.
    reads->f().forcedAutoDeleteSchedulerId =
        forcedScheduler ? std::optional<QString>(rowText(*forcedScheduler, QStringLiteral(".id"))) : std::nullopt;
    reads->f().forcedAutoDeleteSchedulerEnabled = forcedScheduler && !dvm::disabledText(*forcedScheduler);
    const auto keepalive = dvm::rowOf(schedulers, QLatin1String(dvm::kKeepalive));
    reads->f().keepaliveScheduler = keepalive.has_value();
    reads->f().keepaliveSchedulerId =
        keepalive ? std::optional<QString>(rowText(*keepalive, QStringLiteral(".id"))) : std::nullopt;

    // Has to come before the mode, `applies` and the run judgement, which use the filled fields.
    // The full script table goes along so that a scheduler's target can be looked up among all
    // scripts.
    for (ScriptPairHealth* pair : {&reads->f().corePair, &reads->f().autoDeletePair, &reads->f().pppoePair})
        pair->fill(dvm::rowOf(scripts, pair->name()), dvm::rowOf(schedulers, pair->name()), scripts);

    const auto adScript = dvm::rowOf(scripts, reads->f().autoDeletePair.name());
    // The script's comment is read as its version and, together with its source, decides whether a
    // migration is pending and which mode to write. Without a script there is nothing to migrate,
    // and the forced mode is chosen.
    if (adScript) {
        const std::optional<QString> version = rowText(*adScript, QStringLiteral("comment"));
        const std::optional<QString> source = rowText(*adScript, QStringLiteral("source"));
        reads->f().autoDeleteMigration = autoDeleteMigrationOf(version, source);
        reads->f().autoDeleteMode = autoDeleteModeToWrite(version, source);
    } else {
        reads->f().autoDeleteMigration.reset();
        reads->f().autoDeleteMode = AutoDeleteMode::forced;
    }
    // The expected version depends on the mode, so it is set only now; versionCurrent() compares
    // the script's comment with it. An expected keep time exists in keep mode alone.
    reads->f().autoDeletePair.setVersion(autoDeleteVersionFor(reads->f().autoDeleteMode));
    reads->f().autoDeletePair.keepExpected = reads->f().autoDeleteMode == AutoDeleteMode::keep
                                                 ? std::optional<std::int64_t>(keep().seconds())
                                                 : std::nullopt;
    // One half is enough for the pair to count: a script without its scheduler is still judged,
    // while a router with neither has no PPPoE pair to judge.
    reads->f().pppoePair.applies = reads->f().pppoePair.scriptPresent || reads->f().pppoePair.schedulerPresent;
    // The router's own time, since its start and run stamps are written by the same clock. Without
    // a reading the pairs are judged with no time at all.
    const std::optional<QDateTime> routerNow =
        reads->f().clockReading ? reads->f().clockReading->routerTime : std::nullopt;
    for (ScriptPairHealth* pair : {&reads->f().corePair, &reads->f().autoDeletePair, &reads->f().pppoePair})
        pair->judgeRun(routerNow, reads->f().clockJustFixed);

    const auto wipeScheduler = dvm::rowOf(schedulers, QLatin1String(dvm::kVoucherExpiry));
    const auto wipeScript = dvm::rowOf(scripts, QLatin1String(dvm::kVoucherExpiry));
    // The wipe fields are set back first, because the findings live on between runs and an old
    // date would otherwise stay after the scheduler is gone.
    reads->f().wipeScheduled = wipeScheduler.has_value();
    reads->f().wipeDisabled = false;
    reads->f().wipeAtText.clear();
    reads->f().wipeAt.reset();
    if (wipeScheduler) {
        const QVariant d = wipeScheduler->value(QStringLiteral("disabled"));
        reads->f().wipeDisabled = d.typeId() == QMetaType::Bool
                                      ? d.toBool()
                                      : rowText(*wipeScheduler, QStringLiteral("disabled")) == QLatin1String("true");
        const QString date = rowText(*wipeScheduler, QStringLiteral("start-date"));
        const QString time = rowText(*wipeScheduler, QStringLiteral("start-time"));
        // Trimmed so that a missing half leaves no stray space: an empty date with "03:00:00"
        // gives just "03:00:00". This keeps the router's own words beside the parsed time below.
        reads->f().wipeAtText = (date + QLatin1Char(' ') + time).trimmed();
        reads->f().wipeAt = parseRouterDateTime(date, time);
    }
    reads->f().wipeScript = wipeScript.has_value();
    reads->f().wipeScriptComment =
        wipeScript ? std::optional<QString>(rowText(*wipeScript, QStringLiteral("comment"))) : std::nullopt;

    // Collects schedulers that run a script the router does not have. The prefix is compared in
    // lower case, so "Quillmeade_x" is looked at too.
    reads->f().orphanSchedulers.clear();
    reads->f().orphanTargets.clear();
    for (const RouterRow& row : schedulerRows) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (!name.toLower().startsWith(QLatin1String("quillmeade"))) continue;
        // These four have findings of their own above and would otherwise be reported twice.
        if (name == reads->f().corePair.name() || name == reads->f().autoDeletePair.name() ||
            name == reads->f().pppoePair.name() || name == QLatin1String(dvm::kVoucherExpiry))
            continue;
        const auto target = ScriptPairHealth::targetOf(rowText(row, QStringLiteral("on-event")));
        // A scheduler whose on-event names no script is no orphan: there is no target that could
        // be missing.
        if (!target || scripts.contains(*target)) continue;
        reads->f().orphanSchedulers << name + QStringLiteral(" → ") + *target;
        // The map is keyed by the row id. A row without one still gets its text line above but has
        // no entry here.
        if (const QString id = rowText(row, QStringLiteral(".id")); !id.isEmpty())
            reads->f().orphanTargets.insert(id, *target);
    }
}

// Every hotspot server profile must offer all the login methods looked for below; the first one
// that does not settles the answer.
QCoro::Task<> DiagnoseEngine::checkLoginMethods(std::shared_ptr<Reads> reads) {
    reads->f().loginMethodsError.reset();
    if (!reads->reads) {
        reads->f().loginMethodsError =
            QStringLiteral("Could not read the hotspot login methods: No executor available");
        co_return;
    }
    try {
        const QStringList words{HotspotServerProfiles::sentences().command(QStringLiteral("print"))};
        const RouterRows rows = co_await reads->reads->shared(words);
        // A router without profiles does not pass: there is nothing that offers the methods.
        bool ok = !rows.isEmpty();
        for (const RouterRow& row : rows) {
            const QString loginBy = rowText(row, QStringLiteral("login-by"));
            // "cookie" is compared part by part because "mac-cookie" contains it. For
            // "mac-cookie,https" a plain text search would find a cookie method that is not there.
            bool cookie = false;
            for (const QString& part : loginBy.split(QLatin1Char(',')))
                if (part.trimmed() == QLatin1String("cookie")) cookie = true;
            const bool all = loginBy.contains(QLatin1String("mac-cookie")) &&
                             loginBy.contains(QLatin1String("http-pap")) &&
                             loginBy.contains(QLatin1String("http-chap")) && loginBy.contains(QLatin1String("https"));
            if (!cookie || !all) {
                ok = false;
                break;
            }
        }
        reads->f().loginMethodsOk = ok;
    } catch (...) {
        // The methods' failure is their own line in the check.
        reads->f().loginMethodsError =
            QStringLiteral("Could not read the hotspot login methods: ") + failureText(std::current_exception());
    }
}

// The lockout is judged against the stored switch, so the router's flags must have been refreshed
// before the switch is read.
QCoro::Task<> DiagnoseEngine::checkLockout(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        LockoutAudit audit;
        audit.error = QStringLiteral("No router connection to check the lockout with.");
        reads->f().lockout = audit;
        co_return;
    }
    co_await awaitFlags(reads);
    const auto router = flagRouter();
    // With no router record the switch counts as on.
    reads->f().lockoutSwitchOn = router ? router->lockoutEnabled : true;
    LockoutService service(reads->commands(), reads->f().lockoutSwitchOn);
    reads->f().lockout = co_await service.audit(reads->reads.get());
}

// Failures are caught here, so whoever awaits the flags gets no exception from the refresh and
// goes on with the flags already known.
QCoro::Task<> DiagnoseEngine::readFlags() {
    const std::shared_ptr<DiagnoseRouterLink> routers = routers_;
    try {
        co_await routers->refreshUpgradeHold();
    } catch (...) {
        // The hold is refreshed again on the next check.
        qCDebug(lcDiagnose).noquote() << "[Undo] flags: " + failureText(std::current_exception());
    }
}

QCoro::Task<> DiagnoseEngine::awaitFlags(std::shared_ptr<Reads> reads) {
    if (!reads->flagsRead) co_return;
    // The task is moved out and its slot emptied before the wait, so a second call returns at once
    // instead of awaiting a task that has been used up.
    QCoro::Task<> pending = std::move(*reads->flagsRead);
    reads->flagsRead.reset();
    co_await std::move(pending);
}

// A link no longer alive leaves no stale names and no error: the plans were not checked, which is
// not a failure.
QCoro::Task<> DiagnoseEngine::checkPlans(std::shared_ptr<Reads> reads) {
    reads->f().plansError.reset();
    reads->f().staleProfiles.clear();
    const std::shared_ptr<DiagnoseRouterLink> routers = routers_;
    if (!routers->alive()) co_return;
    try {
        reads->f().staleProfiles = co_await routers->staleProfileNames(reads->reads.get());
    } catch (...) {
        // The plans' failure is their own row.
        reads->f().staleProfiles.clear();
        reads->f().plansError =
            QStringLiteral("Could not check plan scripts: ") + failureText(std::current_exception());
    }
}

// Follows checkPlans: a link no longer alive gives empty findings, and a failed check becomes the
// tunnel's own error without ending the run.
QCoro::Task<> DiagnoseEngine::checkTunnel(std::shared_ptr<Reads> reads) {
    reads->f().tunnelError.reset();
    reads->f().tunnelFindings.clear();
    const std::shared_ptr<DiagnoseRouterLink> routers = routers_;
    if (!routers->alive()) co_return;
    try {
        reads->f().tunnelFindings = co_await routers->checkWireGuard(reads->reads.get());
    } catch (...) {
        // The tunnel's failure is its own row.
        reads->f().tunnelFindings.clear();
        reads->f().tunnelError =
            QStringLiteral("Could not check the remote tunnel: ") + failureText(std::current_exception());
    }
}

// Without a connection the finding is still filled, with an audit that holds only its error, so it
// does not look like a check that has not run.
QCoro::Task<> DiagnoseEngine::checkFirewall(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        reads->f().firewall = dvm::failedAudit<FirewallAudit>("No router connection to check the firewall rules with.");
        co_return;
    }
    HotspotFirewallService service(reads->commands());
    reads->f().firewall = co_await service.audit(reads->reads.get());
}

QCoro::Task<> DiagnoseEngine::checkAppConnections(std::shared_ptr<Reads> reads) {
    reads->f().apiSessions.reset();
    if (!reads->reads) co_return;
    try {
        // Asks only for the sessions that came in through the API and only for their address,
        // which keeps the answer small.
        const QStringList sessionsRead{UserActive::sentences().command(QStringLiteral("print")),
                                       QStringLiteral("?via=api"), QStringLiteral("=.proplist=address")};
        const RouterRows sessions = co_await reads->reads->run(sessionsRead);
        // No sessions leaves the finding empty, and the services are then not asked for.
        if (sessions.isEmpty()) co_return;
        std::optional<RouterRows> services;
        try {
            const QStringList servicesRead{IpServices::sentences().command(QStringLiteral("print")),
                                           QStringLiteral("?name=api")};
            services = co_await reads->reads->run(servicesRead);
        } catch (...) {
            // The session limit is extra: without it the sessions alone count.
            services = RouterRows{};
        }
        reads->f().apiSessions = ApiSessions::fromRows(sessions, services);
    } catch (...) {
        // The app connections are a note, never a fault.
        qCDebug(lcDiagnose).noquote() << "[Diagnose] API sessions not read: " + failureText(std::current_exception());
    }
}

QCoro::Task<> DiagnoseEngine::checkWatchCounters(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        reads->f().watchCounters =
            dvm::failedAudit<WatchCountersAudit>("No router connection to check the counters with.");
        co_return;
    }
    // The service is a local of this coroutine, so it lives until its audit has ended.
    WatchCountersService service(reads->commands());
    reads->f().watchCounters = co_await service.audit(reads->reads.get());
}

// Must run after checkWatchCounters, whose audit carries the interface, route and ARP tables used
// here; only the addresses are read anew.
QCoro::Task<> DiagnoseEngine::checkInternetLine(std::shared_ptr<Reads> reads) {
    reads->f().qmNetworks.clear();
    reads->f().uplinkOverlaps.clear();
    reads->f().internetLineError.reset();
    // Set before any outcome is known: it says the check took place, while internetLineError tells
    // whether it came through.
    reads->f().internetLineChecked = true;
    const std::optional<WatchCountersAudit>& audit = reads->f().watchCounters;
    // Without the tables the nearest cause is reported: first the audit's own error, then that of
    // the tables, and only then the missing connection.
    if (!reads->reads || !audit || !audit->qmWanTables) {
        if (audit && audit->error)
            reads->f().internetLineError = audit->error;
        else if (audit && audit->qmWanError)
            reads->f().internetLineError = audit->qmWanError;
        else
            reads->f().internetLineError = QStringLiteral("No router connection to check the internet line with.");
        co_return;
    }
    // Copied before the wait: `audit` refers into the findings, and a newer run may replace them
    // while the addresses are on their way.
    const QmWanTables tables = *audit->qmWanTables;
    try {
        const QStringList words{IpAddresses::sentences().command(QStringLiteral("print"))};
        const WanRows addresses = rowMaps(co_await reads->reads->shared(words));
        // The networks come first, since both calls below compare the uplinks with them.
        reads->f().qmNetworks = qmNetworksOn(addresses, tables.hotspots);
        reads->f().uplinkOverlaps = qm::uplinkOverlaps(addresses, tables.routes, reads->f().qmNetworks,
                                                       tables.interfaces, tables.members, {}, tables.arp);
        // This result goes to the log only and changes no finding.
        const QStringList onQm = uplinksOnQmInterfaces(addresses, tables.routes, reads->f().qmNetworks, tables.arp,
                                                       tables.interfaces, tables.members);
        if (!onQm.isEmpty())
            qCDebug(lcDiagnose).noquote()
                << "[Diagnose] an internet line is on a Quillmeade interface: " + onQm.join(QStringLiteral(", "));
    } catch (...) {
        // The line's failure is its own row.
        reads->f().internetLineError =
            QStringLiteral("Could not read the addresses: ") + failureText(std::current_exception());
    }
}

QCoro::Task<> DiagnoseEngine::checkUsageCounters(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        reads->f().usageCounters =
            dvm::failedAudit<UsageCountersAudit>("No router connection to check the counters with.");
        co_return;
    }
    UsageCountersService service(reads->commands());
    reads->f().usageCounters = co_await service.audit(reads->reads.get());
}

// The rented ports are read first, because the port limits and the NAT check have a subject only
// if there are any.
QCoro::Task<> DiagnoseEngine::checkPortLimit(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        reads->f().portLimit = dvm::failedAudit<PortLimitAudit>("No router connection to check the port limits with.");
        co_return;
    }
    CommandExecutorService* channel = &reads->router.channel();
    RentedNetworkService rentService(*channel);
    reads->f().rent = co_await rentService.audit(reads->reads.get());
    // With no rented ports, or when they could not be read, the limits are not read and an empty
    // audit takes their place. A failed read shows in rent->error instead.
    if (reads->f().rent->error || reads->f().rent->ports.isEmpty()) {
        reads->f().portLimit = PortLimitAudit{};
    } else {
        PortLimitService limits(*channel);
        reads->f().portLimit = co_await limits.audit(reads->reads.get());
    }
    reads->f().rentNatUncovered.clear();
    if (!reads->f().rent->error && !reads->f().rent->ports.isEmpty()) {
        // A failure here is only logged and leaves the uncovered list empty, so an empty list
        // alone does not prove that each rented port is covered.
        const Outcome<QStringList> uncovered = co_await rentService.natUncovered(*reads->f().rent, reads->reads.get());
        if (uncovered)
            reads->f().rentNatUncovered = uncovered.value();
        else
            qCDebug(lcDiagnose).noquote() << "[Diagnose] NAT check for rented ports: " + uncovered.failure().text;
    }
}

QCoro::Task<> DiagnoseEngine::checkCustomerQueues(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        reads->f().customerQueues =
            dvm::failedAudit<CustomerQueueAudit>("No router connection to read the queue types with.");
        co_return;
    }
    CustomerQueueService service(reads->commands());
    reads->f().customerQueues = co_await service.audit(reads->reads.get());
}

QCoro::Task<> DiagnoseEngine::checkHotspotIdle(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        reads->f().hotspotIdle =
            dvm::failedAudit<HotspotIdleAudit>("No router connection to check the hotspot servers with.");
        co_return;
    }
    HotspotIdleService service(reads->commands());
    reads->f().hotspotIdle = co_await service.audit(reads->reads.get());
}

QCoro::Task<> DiagnoseEngine::checkLeaseScript(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        reads->f().leaseScript =
            dvm::failedAudit<LeaseScriptAudit>("No router connection to check the DHCP servers with.");
        co_return;
    }
    LeaseScriptService service(reads->commands());
    reads->f().leaseScript = co_await service.audit(reads->reads.get());
}

// Called on full runs; a lean run clears this finding instead.
QCoro::Task<> DiagnoseEngine::checkHotspotPools(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        reads->f().hotspotPools =
            dvm::failedAudit<HotspotPoolsAudit>("No router connection to check the address pools with.");
        co_return;
    }
    HotspotPoolsService service(reads->commands());
    reads->f().hotspotPools = co_await service.audit(reads->reads.get());
}

// Tells whether writing the auto-delete step would change how long the router keeps things. It
// says no until a run has read the scripts successfully and found the auto-delete script there.
bool DiagnoseEngine::autoDeleteChanges() const {
    const ScriptPairHealth& pair = s_.autoDeletePair;
    if (!s_.checked || s_.scriptsReadFailed || !pair.scriptPresent) return false;
    // A pending migration changes what the router keeps, also from keep to keep.
    if (s_.autoDeleteMigration) return true;
    // Two optionals are compared, so an unknown time on the router also counts as a change. With
    // 3600 on the router and 5400 expected this is true; with 5400 on both it is false.
    return s_.autoDeleteMode == AutoDeleteMode::keep && pair.keepExpected && pair.scriptHasSource &&
           pair.keepOnRouter != pair.keepExpected;
}

// The keep time comes from the stored router record, with the built-in default when no router is
// known.
AutoDeleteInterval DiagnoseEngine::keep() const {
    if (const auto router = flagRouter()) return router->autoDeleteInterval;
    return AutoDeleteInterval::kDefault;
}

QList<UpToDateStep> DiagnoseEngine::due() const { return s_.due(); }

// The qm:: is needed: inside the class the plain name would find this member and not the free
// function.
bool DiagnoseEngine::voucherCheckCutsOverdue() const { return qm::voucherCheckCutsOverdue(s_); }

bool DiagnoseEngine::voucherCheckCutsUsedData() const { return qm::voucherCheckCutsUsedData(s_); }

// Words for steps that are still due after their write. The plans name the fields at fault: if two
// plans both lack "on-login", the line reads "plans: on-login didn't read back".
QStringList DiagnoseEngine::didNotStickLines(const QList<UpToDateStep>& steps) const {
    // The fields the latest stale-plan read found wrong, each once.
    QStringList fields;
    if (steps.contains(UpToDateStep::plans) && routersAlive())
        for (const QStringList& faults : routers_->planFaults())
            for (const QString& f : faults)
                if (!fields.contains(f)) fields << f;
    // Keeps the sentence whole when the latest read named no field.
    if (fields.isEmpty()) fields << QStringLiteral("a field");
    QStringList lines;
    for (UpToDateStep step : steps) {
        if (step == UpToDateStep::plans)
            lines << QStringLiteral("plans: ") + fields.join(QStringLiteral(", ")) +
                         QStringLiteral(" didn't read back");
        else
            lines << upToDateStepValueName(step) + QStringLiteral(": still due after the write");
    }
    return lines;
}

// Views are told only of a real change of step.
void DiagnoseEngine::setStep(DiagnoseStep step) {
    if (step_ == step) return;
    step_ = step;
    notify();
}

// Shows the engine as busy while something is written outside a check. With running_ set,
// onRouterSwitched also leaves the findings alone; markIdle has to follow, or the engine stays
// busy.
void DiagnoseEngine::markWriting() {
    running_ = true;
    step_ = DiagnoseStep::fixing;
    notify();
}

void DiagnoseEngine::markIdle() {
    running_ = false;
    step_.reset();
    notify();
}

// Does nothing when no run has started or the run had no connection.
void DiagnoseEngine::abandonCheck() {
    if (reads_ && reads_->reads) reads_->reads->abandon();
}

// Writes.

QCoro::Task<QList<UpToDateStep>> DiagnoseEngine::applyDue(StepProgress progress, QSet<UpToDateStep> skip,
                                                          std::optional<QList<UpToDateStep>> steps) {
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    // Cleared before the router is looked for, so an apply that writes nothing does not show the
    // refusals of the one before.
    refused_.clear();
    unanswered_.clear();
    // The findings' router: nothing read there is written anywhere else.
    const std::optional<BoundRouter> router = pinned_ ? pinned_ : bound_;
    if (!router) co_return QList<UpToDateStep>{};
    // The caller's steps replace the due ones, and `skip` counts for both. Due clock, plans and
    // theme with theme skipped leaves clock and plans, in that order.
    QList<UpToDateStep> list;
    for (UpToDateStep step : steps ? *steps : due())
        if (!skip.contains(step)) list << step;
    lateWrite_ = false;
    const std::optional<BoundRouter> before = pinned_;
    // While pinned, the checks and the writes both use this router, whatever is selected
    // meanwhile. The former pin is put back on both ways out.
    pinned_ = router;
    QList<UpToDateStep> written;
    std::exception_ptr stopped;
    try {
        router->ensureCurrent();
        // One repair serves all steps of this apply; write picks it up through repair_.
        repair_ = makeRepair(*router);
        // The undo record has to be begun before the first write, while the router still holds its
        // old state. With no steps there is nothing to record.
        if (!list.isEmpty()) co_await beginUndo(list);
        written = co_await writeDue(list, std::move(progress));
    } catch (...) {
        // The record stays on the router as it was taken before the writes.
        stopped = std::current_exception();
    }
    repair_.reset();
    // A stopped apply drops the recording in memory and skips finishUndo; the pin is put back
    // before the error goes on.
    if (stopped) {
        pinned_ = before;
        undoRecording_.reset();
        undoRecorder_.reset();
        std::rethrow_exception(stopped);
    }
    // Runs before the pin is put back, so the record is finished on the router that was written
    // to.
    co_await finishUndo();
    pinned_ = before;
    co_return written;
}

// Writes the steps in order and returns those that went through. A step that is refused is noted
// and the next one follows; a router switch or a router that stops answering ends the whole list
// by exception, and the steps already written are then not returned.
QCoro::Task<QList<UpToDateStep>> DiagnoseEngine::writeDue(QList<UpToDateStep> list, StepProgress progress) {
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    QList<UpToDateStep> written;
    Clock& clock = routerClock();
    const BoundRouter router = writeRouter();
    writeProgress_ = progress;
    // The writers tell their progress only while this apply runs.
    const auto forget = qScopeGuard([weak = std::weak_ptr<DiagnoseEngine>(self)] {
        if (const auto engine = weak.lock()) engine->writeProgress_ = nullptr;
    });
    for (UpToDateStep step : list) {
        // A step boundary: nothing more once another router is selected.
        router.ensureCurrent();
        if (progress) progress(UpToDateProgress{step, std::nullopt, std::nullopt});
        try {
            if (step == UpToDateStep::theme) {
                // The login-page writer keeps its own 90 s and refuses the step at it.
                co_await write(step);
                // With no look to apply, the writer changed nothing, so the theme is not listed as
                // written.
                if (themeReapply_ != std::optional<ThemeReapply>(ThemeReapply::noLook)) written << step;
            } else {
                // writeHeld gets its own hold on the engine, because a step dropped at the limit
                // may still be running afterwards.
                co_await withDeadline(clock, dvm::kStepLimit, dvm::writeHeld(self, step, &DiagnoseEngine::write));
                written << step;
            }
        } catch (...) {
            // A time-out or a router no longer reached stops the run; any other failure is this
            // step's refusal and the run goes on.
            const std::exception_ptr error = std::current_exception();
            // A refusal on a router switch stops the run where it is.
            dvm::rethrowIfSwitched(error);
            // Redacted once here, as the same text goes into the refusal list, the log and the
            // exception thrown below.
            const QString text = redactSecrets(failureText(error));
            if (dvm::isTimeout(error) || dvm::notReached(error)) {
                try {
                    std::rethrow_exception(error);
                } catch (const TimeoutException&) {
                    // A TimeoutException goes on as it is.
                    throw;
                } catch (...) {
                    // A time-out of another type, or a router not reached, goes on as a
                    // TimeoutException with the same text: the router stopped answering.
                    throw TimeoutException(text);
                }
            }
            refused_ << qMakePair(step, text);
            // A refused step may still have taken effect if only its reply was lost. It is then
            // listed here as well, apart from plain refusals.
            if (writeMayHaveLanded(error)) unanswered_ << step;
            qCDebug(lcDiagnose).noquote() << "[Diagnose] step " + upToDateStepValueName(step) + " refused: " + text;
        }
    }
    co_return written;
}

// A pinned router goes before the selected one, so a recheck during a write run reads the router
// that was written to. An engine for one router gets none while another is selected.
std::optional<BoundRouter> DiagnoseEngine::checkRouter() const {
    if (pinned_) return pinned_;
    if (routersAlive() && routerSelected()) return bindSelected();
    return std::nullopt;
}

// Returns a reference in every case: the unbound static stands in when neither a pin nor a checked
// router exists, and it outlives each caller.
const BoundRouter& DiagnoseEngine::writeRouter() const {
    static const BoundRouter none;
    if (pinned_) return *pinned_;
    if (bound_) return *bound_;
    return none;
}

// Polls until the router answers, for instance after a write that cut the connection. At least one
// try is made, even with a limit of zero.
QCoro::Task<bool> DiagnoseEngine::awaitAnswering(std::chrono::milliseconds limit) {
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    const std::optional<BoundRouter> router = checkRouter();
    if (!router || !router->isBound()) co_return false;
    Clock& clock = routerClock();
    // Monotonic time, so a change of the computer's clock neither shortens nor stretches the wait.
    const auto until = clock.monotonic() + limit;
    const QStringList identity{QStringLiteral("/system/identity/print")};
    for (;;) {
        try {
            co_await dvm::sendOn(*router, identity, kAnswerPollDeadline);
            co_return true;
        } catch (...) {
            // Another router selected ends the wait; any other failure is a router still away.
            if (isRouterSwitched(std::current_exception())) co_return false;
        }
        // Gives up when the next pause would pass the limit. With a limit of 60 s and a pause of 5
        // s, a try that fails at 56 s is the last, as 61 is past 60. A try already under way may
        // still run past the limit by its own deadline.
        if (clock.monotonic() + kAnswerPoll > until) co_return false;
        co_await delay(clock, kAnswerPoll);
    }
}

// Goes to writeRouter(), so a command sent during an apply reaches the pinned router.
QCoro::Task<RouterRows> DiagnoseEngine::send(QStringList words) {
    return dvm::sendOn(writeRouter(), std::move(words), kWriteDeadline);
}

QCoro::Task<> DiagnoseEngine::write(UpToDateStep step) {
    using S = UpToDateStep;
    switch (step) {
    case S::theme:
        // Once per press.
        if (themeTried_) co_return;
        // Set before the install, so a failed try also counts as the one for this press.
        themeTried_ = true;
        co_await installTheme();
        co_return;
    case S::plans: {
        const std::shared_ptr<DiagnoseRouterLink> routers = routers_;
        if (!routers->alive()) co_return;
        // Each plan's own failure is only logged by the refresh; it writes only to this run's router.
        // Each plan done is told as the step's progress.
        std::weak_ptr<DiagnoseEngine> weak = shared_from_this();
        // The refresh may outlast the engine, so the engine is held weakly and progress that comes
        // too late is dropped.
        std::function<void(int done, int total)> onPlan = [weak](int done, int total) {
            const auto self = weak.lock();
            if (self && self->writeProgress_) self->writeProgress_(UpToDateProgress{S::plans, done, total});
        };
        QCoro::Task<int> refresh = routers->refreshProfileScripts(writeRouter(), std::move(onPlan));
        (void)co_await std::move(refresh);
        co_return;
    }
    default: break;
    }
    // A hold of its own, since applyDue lets go of repair_ while a step past its deadline may
    // still be running. Outside an apply a repair is made for this one step.
    std::shared_ptr<DiagnoseRepair> repair = repair_;
    if (!repair) repair = makeRepair(writeRouter());
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    std::exception_ptr failed;
    try {
        co_await DiagnoseRepair::write(repair, step);
    } catch (...) {
        // Kept for the notes below, then passed on as the step's refusal.
        failed = std::current_exception();
    }
    // Taken before the failure is passed on, so the outcome of the clock fix is noted even when
    // the step is refused.
    if (step == S::clock) takeClockFix(*repair);
    if (failed) std::rethrow_exception(failed);
    // Only after a successful write, so the stored time does not get ahead of the router.
    if (step == S::autoDelete) co_await storeKeptTime(repair);
}

// Collects the settings that the repair steps write by. Without a router record the status page
// and the sharing block count as off.
DiagnoseRepairFlags DiagnoseEngine::repairFlags(const BoundRouter& router) const {
    DiagnoseRepairFlags flags;
    const auto record = flagRouter();
    flags.lockoutEnabled = lockoutEnabled();
    flags.statusPage = record && record->statusPage;
    flags.blockRouterSharing = record && record->blockRouterSharing;
    flags.keep = keep();
    // The record goes along only if it belongs to the router being written; after a switch the
    // selected record would describe another one.
    if (routersAlive() && selectedRouter() && router.holds(selectedRouter()->id)) flags.record = selectedRouter();
    return flags;
}

std::shared_ptr<DiagnoseRepair> DiagnoseEngine::makeRepair(const BoundRouter& router) const {
    Clock& clock = routerClock();
    return std::make_shared<DiagnoseRepair>(router, s_, repairFlags(router), clock, notes_);
}

// A repair without a clock result changes nothing, and a failed one leaves only its problem text.
void DiagnoseEngine::takeClockFix(const DiagnoseRepair& repair) {
    const std::optional<ClockFixResult>& result = repair.clockFix();
    if (!result) return;
    if (result->error) {
        clockFixProblem_ = result->error;
        return;
    }
    // Keeps the next run from calling a pair stopped merely because the clock jumped; that run
    // clears the mark again.
    s_.clockJustFixed = true;
    vouchersNotMoved_ = result->notMoved;
    s_.vouchersNotMoved = int(result->notMoved.size());
    notes_->clockFixNote = describeClockFix(*result);
}

// Saves the keep time that the repair actually wrote. A failure is only logged, since the router
// is already right and the step stays written.
QCoro::Task<> DiagnoseEngine::storeKeptTime(std::shared_ptr<DiagnoseRepair> repair) {
    const std::optional<AutoDeleteInterval> kept = repair->keepWritten();
    const std::shared_ptr<DiagnoseRouterLink> routers = routers_;
    // The save below is told only the time and not the router, so it must not happen once another
    // router is current or selected.
    if (!kept || !routers->alive() || !repair->router().isCurrent() || (forRouter_ && selectedId() != forRouter_->id))
        co_return;
    try {
        // Has its own limit of 15 s, so a slow save does not hold up the steps that follow for
        // longer.
        const bool stored = co_await withDeadline(routers->clock(), std::chrono::milliseconds(15'000),
                                                  routers->setAutoDeleteInterval(*kept));
        if (!stored && routers->alive())
            qCDebug(lcDiagnose).noquote() << "[Diagnose] could not store the kept auto-delete time: " +
                                                 routers->autoDeleteSaveError().value_or(QString());
    } catch (...) {
        // The kept time is written again on the next run.
        qCDebug(lcDiagnose).noquote() << "[Diagnose] could not store the kept auto-delete time: " +
                                             failureText(std::current_exception());
    }
}

} // namespace qm
