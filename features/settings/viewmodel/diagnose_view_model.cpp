#include "features/settings/viewmodel/diagnose_view_model.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/command_executor_service.h"
#include "core/scripts/auto_delete_script.h"
#include "core/scripts/pppoe_scripts.h"
#include "core/scripts/router_artefacts.h"
#include "core/scripts/voucher_expiry_script.h"
#include "core/services/clock/router_clock_service.h"
#include "core/services/enrolment/script_installer.h"
#include "core/vouchers/voucher_expiry_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/vouchers/router_date.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/settings_log.h"

#include <algorithm>
#include <array>

namespace qm {

// One run's reads over the channel it started on.
struct DiagnoseViewModel::Reads {
    std::shared_ptr<CommandExecutorService> channel;
    std::unique_ptr<CheckReads> reads;
    RouterCommandFn commands() const {
        std::shared_ptr<CommandExecutorService> ch = channel;
        return [ch](QStringList words, std::chrono::milliseconds deadline) {
            return ch->execute(std::move(words), deadline);
        };
    }
};

namespace diagnose_view_model_detail {
namespace {

constexpr std::chrono::milliseconds kStepLimit = DiagnoseChecker::kStepWriteLimit;
const char* const kClockManual = "quillmeade_clock_manual";
const char* const kForcedAutoDelete = "quillmeade_forced_auto_delete";
const char* const kVoucherExpiry = "quillmeade_voucher_expiry";
const char* const kKeepalive = "wireguard-keepalive";
const char* const kLoginBy = "cookie,https,http-pap,http-chap,mac-cookie";

QString fullPolicyWord() { return QStringLiteral("=policy=") + QLatin1String(kRouterScriptPolicy); }

QHash<QString, RouterRow> byName(const RouterRows& rows) {
    QHash<QString, RouterRow> out;
    for (const RouterRow& r : rows) out.insert(rowText(r, QStringLiteral("name")), r);
    return out;
}

std::optional<RouterRow> rowOf(const QHash<QString, RouterRow>& rows, const QString& name) {
    const auto it = rows.constFind(name);
    if (it == rows.constEnd()) return std::nullopt;
    return *it;
}

bool disabledText(const RouterRow& row) {
    const QVariant v = row.value(QStringLiteral("disabled"));
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    const QString t = rowText(row, QStringLiteral("disabled"));
    return t == QLatin1String("true") || t == QLatin1String("yes");
}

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

// The write holds the model: a write that outlives its deadline runs on after
// the run has dropped it.
QCoro::Task<> writeHeld(std::shared_ptr<DiagnoseViewModel> self, UpToDateStep step,
                        QCoro::Task<> (DiagnoseViewModel::*writer)(UpToDateStep)) {
    co_await ((*self).*writer)(step);
}

} // namespace
} // namespace diagnose_view_model_detail

namespace dvm = diagnose_view_model_detail;

DiagnoseViewModel::DiagnoseViewModel(RouterViewModel& routers, std::optional<RouterModel> forRouter, bool lean)
    : routers_(&routers), forRouter_(std::move(forRouter)), lean_(lean),
      corePair_(QLatin1String(kMainScriptVersion), QStringLiteral("1m"), QLatin1String(kMainScriptName),
                {.intervalCeiling = 600}),
      autoDeletePair_(QStringLiteral("ad-v5"), AutoDeleteInterval(300).wire(), QLatin1String(kAutoDeleteScriptName),
                      {.upgradeRewritesScheduler = true, .disabledIsChoice = true}),
      pppoePair_(QLatin1String(kPppoeScriptVersion), QStringLiteral("1m"), QLatin1String(kPppoeScriptName),
                 {.upgradeRewritesScheduler = true, .disabledLeftToOperator = true}) {}

DiagnoseViewModel::~DiagnoseViewModel() = default;

std::optional<RouterModel> DiagnoseViewModel::flagRouter() const {
    if (forRouter_) return forRouter_;
    if (routers_) return routers_->selectedRouter();
    return std::nullopt;
}

QString DiagnoseViewModel::selectedId() const {
    if (!routers_ || !routers_->selectedRouter()) return {};
    return routers_->selectedRouter()->id;
}

int DiagnoseViewModel::installReadProgress(ReadProgress hook) {
    onReadProgress_ = std::move(hook);
    return ++hookToken_;
}

void DiagnoseViewModel::removeReadProgress(int token) {
    if (token == hookToken_) onReadProgress_ = nullptr;
}

QCoro::Task<> DiagnoseViewModel::runDiagnostics(bool recheck) {
    running_ = true;
    runError_.reset();
    scriptsReadFailed_ = false;
    if (!recheck) {
        lockoutProblem_.reset();
        clockFixProblem_.reset();
    }
    const int generation = ++generation_;
    // The run takes its deadline and channel now, before it first waits.
    auto reads = std::make_shared<Reads>();
    if (routers_) reads->channel = routers_->channel();
    if (reads->channel) {
        reads->reads = std::make_unique<CheckReads>(reads->commands(), readDeadline_);
        CheckReads* r = reads->reads.get();
        std::weak_ptr<DiagnoseViewModel> weak = weak_from_this();
        r->onRead = [weak, generation, r] {
            auto self = weak.lock();
            if (!self || generation != self->generation_) return;
            self->readsStarted_ = r->issued;
            self->readsDone_ = r->answered;
            const int expected = self->lean_ ? kLeanReads : kFullReads;
            if (self->onReadProgress_) self->onReadProgress_(r->finished, std::max(r->issued, expected));
        };
    }
    reads_ = reads;
    readsStarted_ = 0;
    readsDone_ = 0;
    step_ = DiagnoseStep::clock;
    clockReading_.reset();
    clockSetByHand_ = false;

    try {
        if (!reads->reads) throw AppException(QStringLiteral("No executor available"));
        co_await readScripts(reads);
        checked_ = true;
    } catch (...) {
        // The check's end: no executor or a failed read becomes the run's error.
        runError_ = failureText(std::current_exception());
        scriptsReadFailed_ = true;
    }
    clockJustFixed_ = false;

    step_ = DiagnoseStep::loginMethods;
    co_await checkLoginMethods(reads);
    step_ = DiagnoseStep::lockout;
    co_await checkLockout(reads);

    if (generation == generation_) {
        running_ = false;
        step_.reset();
    }
}

QCoro::Task<> DiagnoseViewModel::readScripts(std::shared_ptr<Reads> reads) {
    CheckReads* r = reads->reads.get();
    Clock& clock = routers_ ? routers_->clock() : Clock::system();
    {
        RouterClockService service(reads->commands(), clock);
        clockReading_ = co_await service.read(r);
    }
    step_ = DiagnoseStep::scripts;
    const QStringList scriptRead{Scripts::sentences().command(QStringLiteral("print"))};
    const RouterRows scriptRows = co_await r->shared(scriptRead);
    const QStringList schedulerRead{Scheduler::sentences().command(QStringLiteral("print"))};
    const RouterRows schedulerRows = co_await r->shared(schedulerRead);
    const QHash<QString, RouterRow> scripts = dvm::byName(scriptRows);
    const QHash<QString, RouterRow> schedulers = dvm::byName(schedulerRows);

    clockSetByHand_ = scripts.contains(QLatin1String(dvm::kClockManual));
    if (!clockSetByHand_ && !clockRightByItself()) {
        try {
            const QStringList count{Scripts::sentences().command(QStringLiteral("print")),
                                    QStringLiteral("?name=") + QLatin1String(dvm::kClockManual),
                                    QStringLiteral("=count-only=")};
            const RouterRows rows = co_await r->run(count);
            clockSetByHand_ = CommandExecutorService::countFrom(rows).value_or(0) > 0;
        } catch (...) {
            // The note is extra; the clock check shows without it.
            qCDebug(lcSettings).noquote()
                << "[Diagnose] set-by-hand note not readable: " + failureText(std::current_exception());
        }
    }
    forcedAutoDeleteScript_ = scripts.contains(QLatin1String(dvm::kForcedAutoDelete));
    const auto forcedScheduler = dvm::rowOf(schedulers, QLatin1String(dvm::kForcedAutoDelete));
    forcedAutoDeleteSchedulerId_ =
        forcedScheduler ? std::optional<QString>(rowText(*forcedScheduler, QStringLiteral(".id"))) : std::nullopt;
    forcedAutoDeleteSchedulerEnabled_ = forcedScheduler && !dvm::disabledText(*forcedScheduler);
    const auto keepalive = dvm::rowOf(schedulers, QLatin1String(dvm::kKeepalive));
    keepaliveScheduler_ = keepalive.has_value();
    keepaliveSchedulerId_ =
        keepalive ? std::optional<QString>(rowText(*keepalive, QStringLiteral(".id"))) : std::nullopt;

    for (ScriptPairHealth* pair : {&corePair_, &autoDeletePair_, &pppoePair_})
        pair->fill(dvm::rowOf(scripts, pair->name()), dvm::rowOf(schedulers, pair->name()), scripts);

    const auto adScript = dvm::rowOf(scripts, autoDeletePair_.name());
    if (adScript) {
        const std::optional<QString> version = rowText(*adScript, QStringLiteral("comment"));
        const std::optional<QString> source = rowText(*adScript, QStringLiteral("source"));
        autoDeleteMigration_ = autoDeleteMigrationOf(version, source);
        autoDeleteMode_ = autoDeleteModeToWrite(version, source);
        autoDeleteInstalledMode_ = autoDeleteModeOf(version, source);
    } else {
        autoDeleteMigration_.reset();
        autoDeleteMode_ = AutoDeleteMode::forced;
        autoDeleteInstalledMode_ = AutoDeleteMode::forced;
    }
    autoDeletePair_.setVersion(autoDeleteVersionFor(autoDeleteMode_));
    autoDeletePair_.keepExpected =
        autoDeleteMode_ == AutoDeleteMode::keep ? std::optional<std::int64_t>(keep().seconds()) : std::nullopt;
    pppoePair_.applies = pppoePair_.scriptPresent || pppoePair_.schedulerPresent;

    const auto wipeScheduler = dvm::rowOf(schedulers, QLatin1String(dvm::kVoucherExpiry));
    const auto wipeScript = dvm::rowOf(scripts, QLatin1String(dvm::kVoucherExpiry));
    wipeScheduled_ = wipeScheduler.has_value();
    wipeDisabled_ = false;
    wipeAtText_.clear();
    wipeAt_.reset();
    if (wipeScheduler) {
        const QVariant d = wipeScheduler->value(QStringLiteral("disabled"));
        wipeDisabled_ = d.typeId() == QMetaType::Bool
                            ? d.toBool()
                            : rowText(*wipeScheduler, QStringLiteral("disabled")) == QLatin1String("true");
        const QString date = rowText(*wipeScheduler, QStringLiteral("start-date"));
        const QString time = rowText(*wipeScheduler, QStringLiteral("start-time"));
        wipeAtText_ = (date + QLatin1Char(' ') + time).trimmed();
        wipeAt_ = parseRouterDateTime(date, time);
    }
    wipeScript_ = wipeScript.has_value();
    wipeScriptComment_ =
        wipeScript ? std::optional<QString>(rowText(*wipeScript, QStringLiteral("comment"))) : std::nullopt;

    orphanSchedulers_.clear();
    orphanTargets_.clear();
    for (const RouterRow& row : schedulerRows) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (!name.toLower().startsWith(QLatin1String("quillmeade"))) continue;
        if (name == corePair_.name() || name == autoDeletePair_.name() || name == pppoePair_.name() ||
            name == QLatin1String(dvm::kVoucherExpiry))
            continue;
        const auto target = ScriptPairHealth::targetOf(rowText(row, QStringLiteral("on-event")));
        if (!target || scripts.contains(*target)) continue;
        orphanSchedulers_ << name + QStringLiteral(" → ") + *target;
        if (const QString id = rowText(row, QStringLiteral(".id")); !id.isEmpty()) orphanTargets_.insert(id, *target);
    }
}

QCoro::Task<> DiagnoseViewModel::checkLoginMethods(std::shared_ptr<Reads> reads) {
    loginMethodsError_.reset();
    if (!reads->reads) {
        loginMethodsError_ = QStringLiteral("Could not read the hotspot login methods: No executor available");
        co_return;
    }
    try {
        const QStringList words{HotspotServerProfiles::sentences().command(QStringLiteral("print"))};
        const RouterRows rows = co_await reads->reads->shared(words);
        bool ok = !rows.isEmpty();
        for (const RouterRow& row : rows) {
            const QString loginBy = rowText(row, QStringLiteral("login-by"));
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
        loginMethodsOk_ = ok;
    } catch (...) {
        // The methods' failure is their own line in the check.
        loginMethodsError_ =
            QStringLiteral("Could not read the hotspot login methods: ") + failureText(std::current_exception());
    }
}

QCoro::Task<> DiagnoseViewModel::checkLockout(std::shared_ptr<Reads> reads) {
    if (!reads->reads) {
        LockoutAudit audit;
        audit.error = QStringLiteral("No router connection to check the lockout with.");
        lockout_ = audit;
        co_return;
    }
    if (!forRouter_ && routers_) {
        try {
            co_await routers_->refreshUpgradeHold();
        } catch (...) {
            // The hold is refreshed again on the next check.
            qCDebug(lcSettings).noquote() << "[Undo] flags: " + failureText(std::current_exception());
        }
    }
    const auto router = flagRouter();
    LockoutService service(reads->commands(), router ? router->lockoutEnabled : true);
    lockout_ = co_await service.audit(reads->reads.get());
}

// Judgements.

bool DiagnoseViewModel::clockTimeOk() const {
    const auto skew = clockReading_ ? clockReading_->skewSeconds() : std::nullopt;
    return !skew || (*skew <= 120 && *skew >= -120);
}

bool DiagnoseViewModel::clockRightByItself() const {
    const bool autodetect = clockReading_ && clockReading_->zoneAutodetect.value_or(false);
    const bool ntpOff = clockReading_ && clockReading_->ntpEnabled == std::optional<bool>(false);
    return clockTimeOk() && !autodetect && !ntpOff;
}

bool DiagnoseViewModel::clockHealthy() const { return clockSetByHand_ || clockRightByItself(); }

bool DiagnoseViewModel::clockFixBlockedByWipe() const {
    if (!clockReading_ || !clockReading_->usable() || !wipeScheduled_) return false;
    const auto correction = clockReading_->correction();
    if (!correction) return false;
    return clockFixJumpsPast(wipeAt_, *correction, *clockReading_->routerTime);
}

bool DiagnoseViewModel::clockNeedsFix() const {
    return !clockHealthy() && clockReading_ && clockReading_->usable() && !clockFixBlockedByWipe();
}

bool DiagnoseViewModel::voucherExpiryScriptCurrent() const {
    return wipeScript_ && wipeScriptComment_ == QLatin1String(kVoucherExpiryVersion);
}

bool DiagnoseViewModel::voucherExpiryUpgradeable() const { return wipeScheduled_ && !voucherExpiryScriptCurrent(); }

bool DiagnoseViewModel::autoDeleteScriptDue() const {
    return !autoDeletePair_.scriptPresent || !autoDeletePair_.versionCurrent() || autoDeletePair_.keepMismatch();
}

bool DiagnoseViewModel::autoDeleteSchedulerDue() const {
    return !autoDeletePair_.schedulerPresent || autoDeletePair_.intervalWrong() || autoDeletePair_.targetMissing;
}

QList<UpToDateStep> DiagnoseViewModel::due() const {
    using S = UpToDateStep;
    QList<S> out;
    if (!scriptsReadFailed_) {
        if (!corePair_.versionCurrent()) out << S::script;
        if (corePair_.schedulerFault()) out << S::coreScheduler;
        if (autoDeleteScriptDue() || autoDeleteSchedulerDue()) out << S::autoDelete;
        if (pppoePair_.applies &&
            !(pppoePair_.versionCurrent() && pppoePair_.scriptPresent && pppoePair_.schedulerPresent &&
              pppoePair_.intervalCorrect() && !pppoePair_.targetMissing))
            out << S::pppoe;
        bool policies = false;
        for (const ScriptPairHealth* pair : {&corePair_, &autoDeletePair_, &pppoePair_})
            if (pair->applies && !pair->missingPolicies.isEmpty()) policies = true;
        if (policies) out << S::policies;
        if (forcedAutoDeleteScript_ || forcedAutoDeleteSchedulerId_ || !orphanSchedulers_.isEmpty() ||
            keepaliveScheduler_)
            out << S::orphans;
    }
    if (lockout_ && lockout_->needsInstall()) out << S::lockout;
    if (loginMethodsOk_ != std::optional<bool>(true) && !loginMethodsError_) out << S::loginMethods;
    if (voucherExpiryUpgradeable()) out << S::voucherExpiry;
    if (clockNeedsFix()) out << S::clock;
    return out;
}

bool DiagnoseViewModel::allGood() const {
    if (!due().isEmpty() || scriptsReadFailed_) return false;
    if (!corePair_.healthy() || !autoDeletePair_.healthy() || !pppoePair_.healthy()) return false;
    if (loginMethodsError_ || (lockout_ && lockout_->error)) return false;
    return clockHealthy() || clockFixBlockedByWipe();
}

bool DiagnoseViewModel::checkTrustworthy() const { return checked_ && !runError_ && !(lockout_ && lockout_->error); }

bool DiagnoseViewModel::autoDeleteChanges() const {
    if (!checked_ || scriptsReadFailed_ || !autoDeletePair_.scriptPresent || !autoDeleteScriptDue()) return false;
    if (autoDeleteMode_ != autoDeleteInstalledMode_) return true;
    if (autoDeleteMode_ != AutoDeleteMode::keep) return false;
    return autoDeletePair_.keepOnRouter != autoDeletePair_.keepExpected;
}

AutoDeleteInterval DiagnoseViewModel::keep() const {
    if (const auto router = flagRouter()) return router->autoDeleteInterval;
    return AutoDeleteInterval::kDefault;
}

bool DiagnoseViewModel::voucherCheckCutsOverdue() const {
    if (!checked_ || !corePair_.scriptPresent || corePair_.versionCurrent()) return false;
    static const QStringList spared{QStringLiteral("v1.3.1"), QStringLiteral("v1.3.2"), QStringLiteral("v1.3.3"),
                                    QStringLiteral("v1.3.4"), QStringLiteral("v1.3.5"), QStringLiteral("v1.3.6")};
    return !spared.contains(corePair_.comment);
}

bool DiagnoseViewModel::voucherCheckCutsUsedData() const {
    if (!checked_ || !corePair_.scriptPresent || corePair_.versionCurrent()) return false;
    return corePair_.comment == QLatin1String("v1.3.2") || corePair_.comment == QLatin1String("v1.3.3");
}

QStringList DiagnoseViewModel::didNotStickLines(const QList<UpToDateStep>& steps) const {
    QStringList lines;
    for (UpToDateStep step : steps) {
        if (step == UpToDateStep::plans)
            lines << QStringLiteral("plans: a field didn't read back");
        else
            lines << upToDateStepValueName(step) + QStringLiteral(": still due after the write");
    }
    return lines;
}

void DiagnoseViewModel::markWriting() {
    running_ = true;
    step_ = DiagnoseStep::fixing;
}

void DiagnoseViewModel::markIdle() {
    running_ = false;
    step_.reset();
}

void DiagnoseViewModel::abandonCheck() {
    if (reads_ && reads_->reads) reads_->reads->abandon();
}

// Writes.

QCoro::Task<QList<UpToDateStep>> DiagnoseViewModel::applyDue(StepProgress progress, QSet<UpToDateStep> skip,
                                                             std::optional<QList<UpToDateStep>> steps) {
    std::shared_ptr<DiagnoseViewModel> self = shared_from_this();
    QList<UpToDateStep> list;
    for (UpToDateStep step : steps ? *steps : due())
        if (!skip.contains(step)) list << step;
    const QString routerId = selectedId();
    refused_.clear();
    QList<UpToDateStep> written;
    Clock& clock = routers_ ? routers_->clock() : Clock::system();
    for (UpToDateStep step : list) {
        if (selectedId() != routerId) throw AppException(QStringLiteral("the router changed during the run"));
        if (progress) progress(UpToDateProgress{step, std::nullopt, std::nullopt});
        try {
            co_await withDeadline(clock, dvm::kStepLimit, dvm::writeHeld(self, step, &DiagnoseViewModel::write));
            written << step;
        } catch (...) {
            // A time-out stops the run; any other failure is this step's refusal and the run goes on.
            const std::exception_ptr error = std::current_exception();
            const QString text = failureText(error);
            if (dvm::isTimeout(error)) {
                try {
                    std::rethrow_exception(error);
                } catch (const TimeoutException&) {
                    // A TimeoutException goes on as it is.
                    throw;
                } catch (...) {
                    // A time-out of another type goes on as a TimeoutException with the same text.
                    throw TimeoutException(text);
                }
            }
            refused_ << qMakePair(step, text);
            qCDebug(lcSettings).noquote() << "[Diagnose] step " + upToDateStepValueName(step) + " refused: " + text;
        }
    }
    co_return written;
}

QCoro::Task<RouterRows> DiagnoseViewModel::send(QStringList words) {
    std::shared_ptr<CommandExecutorService> channel = routers_ ? routers_->channel() : nullptr;
    if (!channel) throw AppException(QStringLiteral("No executor available. Select a router first."));
    co_return co_await channel->execute(std::move(words), kWriteDeadline);
}

QCoro::Task<> DiagnoseViewModel::write(UpToDateStep step) {
    using S = UpToDateStep;
    switch (step) {
    case S::script: {
        std::shared_ptr<CommandExecutorService> channel = routers_ ? routers_->channel() : nullptr;
        if (!channel) co_return;
        RouterScriptInstaller installer(Reads{channel, nullptr}.commands());
        co_await installer.upgradeMainScript(routers_->clock());
        co_return;
    }
    case S::coreScheduler: co_await repairScheduler(); co_return;
    case S::autoDelete: co_await writeAutoDelete(); co_return;
    case S::pppoe: co_await reinstallPppoe(); co_return;
    case S::policies: co_await applyPolicies(); co_return;
    case S::orphans: co_await removeOrphans(); co_return;
    case S::lockout: {
        std::shared_ptr<CommandExecutorService> channel = routers_ ? routers_->channel() : nullptr;
        if (!channel) co_return;
        const auto router = flagRouter();
        LockoutService service(Reads{channel, nullptr}.commands(), router ? router->lockoutEnabled : true);
        const LockoutInstallResult result = co_await service.install();
        lockoutProblem_ = result.problem();
        co_return;
    }
    case S::loginMethods: co_await applyLoginMethods(); co_return;
    case S::voucherExpiry: co_await reinstallVoucherExpiry(); co_return;
    case S::clock: co_await fixClock(); co_return;
    default:
        // Not checked by this build, so never due here.
        co_return;
    }
}

QCoro::Task<> DiagnoseViewModel::repairScheduler() {
    const QString name = corePair_.name();
    const QString onEvent = QStringLiteral("=on-event=/system script run ") + name;
    if (!corePair_.schedulerPresent) {
        const QStringList words{Scheduler::sentences().command(QStringLiteral("add")),
                                QStringLiteral("=name=") + name,
                                QStringLiteral("=interval=1m"),
                                onEvent,
                                dvm::fullPolicyWord(),
                                QStringLiteral("=disabled=no")};
        co_await send(words);
        co_return;
    }
    QStringList words{Scheduler::sentences().command(QStringLiteral("set")),
                      QStringLiteral("=.id=") + corePair_.schedulerId.value_or(QString())};
    if (!corePair_.schedulerEnabled) words << QStringLiteral("=disabled=no");
    if (!corePair_.intervalAcceptable()) words << QStringLiteral("=interval=1m");
    if (corePair_.targetMissing) words << onEvent;
    if (words.size() > 2) co_await send(words);
}

QCoro::Task<> DiagnoseViewModel::writeAutoDelete() {
    std::shared_ptr<CommandExecutorService> channel = routers_ ? routers_->channel() : nullptr;
    if (!channel) throw AppException(QStringLiteral("No executor available. Select a router first."));
    AutoDeletePairWriter writer(Reads{channel, nullptr}.commands());
    if (autoDeleteScriptDue()) {
        std::int64_t seconds = keep().seconds();
        if (autoDeleteMigration_ && autoDeleteMigration_->keepSeconds)
            seconds = std::clamp<std::int64_t>(*autoDeleteMigration_->keepSeconds, AutoDeleteInterval::kMinSeconds,
                                               AutoDeleteInterval::kMaxSeconds);
        const AutoDeleteInterval toWrite(seconds);
        co_await writer.writeScript(autoDeleteMode_, toWrite, autoDeletePair_.scriptPresent, autoDeletePair_.scriptId);
        if (autoDeleteMode_ == AutoDeleteMode::keep && !(toWrite == keep()) && routers_ &&
            (!forRouter_ || selectedId() == forRouter_->id)) {
            try {
                const bool stored = co_await withDeadline(routers_->clock(), std::chrono::milliseconds(15'000),
                                                          routers_->setAutoDeleteInterval(toWrite));
                if (!stored)
                    qCDebug(lcSettings).noquote() << "[Diagnose] could not store the kept auto-delete time: " +
                                                         routers_->autoDeleteSaveError().value_or(QString());
            } catch (...) {
                // The kept time is written again on the next run.
                qCDebug(lcSettings).noquote()
                    << "[Diagnose] could not store the kept auto-delete time: " + failureText(std::current_exception());
            }
        }
    }
    if (autoDeleteSchedulerDue()) {
        AutoDeletePairWriter::SchedulerFlags flags;
        flags.id = autoDeletePair_.schedulerId;
        flags.interval = autoDeletePair_.intervalWrong();
        flags.onEvent = autoDeletePair_.targetMissing;
        co_await writer.writeScheduler(autoDeletePair_.schedulerPresent, flags);
    }
}

QCoro::Task<> DiagnoseViewModel::reinstallPppoe() {
    const QString name = pppoePair_.name();
    QStringList script =
        pppoePair_.scriptPresent
            ? QStringList{Scripts::sentences().command(QStringLiteral("set")),
                          QStringLiteral("=.id=") + pppoePair_.scriptId.value_or(QString())}
            : QStringList{Scripts::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name};
    script << QStringLiteral("=source=") + pppoeEnforcementScript()
           << QStringLiteral("=comment=") + QLatin1String(kPppoeScriptVersion) << dvm::fullPolicyWord();
    co_await send(script);
    QStringList scheduler =
        pppoePair_.schedulerPresent
            ? QStringList{Scheduler::sentences().command(QStringLiteral("set")),
                          QStringLiteral("=.id=") + pppoePair_.schedulerId.value_or(QString())}
            : QStringList{Scheduler::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name};
    scheduler << QStringLiteral("=interval=00:01:00") << QStringLiteral("=on-event=/system script run ") + name
              << dvm::fullPolicyWord();
    co_await send(scheduler);
}

QCoro::Task<> DiagnoseViewModel::applyPolicies() {
    const bool pppoeDue = due().contains(UpToDateStep::pppoe);
    const std::array<const ScriptPairHealth*, 3> pairs{&corePair_, &autoDeletePair_, &pppoePair_};
    for (const ScriptPairHealth* pair : pairs) {
        if (!pair->applies) continue;
        if (pair == &pppoePair_ && pppoeDue) continue;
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
            words << dvm::fullPolicyWord();
            try {
                co_await send(words);
            } catch (...) {
                // One policy left as it was does not stop the others.
                qCDebug(lcSettings).noquote() << "[Diagnose] policy for " + menu + "/" + pair->name() + ": " +
                                                     failureText(std::current_exception());
            }
        }
    }
}

QCoro::Task<> DiagnoseViewModel::removeOrphans() {
    if (keepaliveSchedulerId_) {
        const QStringList words{Scheduler::sentences().command(QStringLiteral("remove")),
                                QStringLiteral("=.id=") + *keepaliveSchedulerId_};
        co_await send(words);
    }
    if (forcedAutoDeleteSchedulerId_ && forcedAutoDeleteSchedulerEnabled_ && forcedAutoDeleteScript_ &&
        autoDeletePair_.schedulerPresent && !autoDeletePair_.schedulerEnabled &&
        autoDeletePair_.options().disabledIsChoice) {
        std::shared_ptr<CommandExecutorService> channel = routers_ ? routers_->channel() : nullptr;
        if (!channel) throw AppException(QStringLiteral("No executor available. Select a router first."));
        AutoDeletePairWriter writer(Reads{channel, nullptr}.commands());
        AutoDeletePairWriter::SchedulerFlags flags;
        flags.enable = true;
        flags.id = autoDeletePair_.schedulerId;
        co_await writer.writeScheduler(true, flags);
    }
    if (forcedAutoDeleteSchedulerId_) {
        const QStringList words{Scheduler::sentences().command(QStringLiteral("remove")),
                                QStringLiteral("=.id=") + *forcedAutoDeleteSchedulerId_};
        co_await send(words);
    }
    if (forcedAutoDeleteScript_) {
        const QStringList words{Scripts::sentences().command(QStringLiteral("remove")),
                                QStringLiteral("=numbers=") + QLatin1String(dvm::kForcedAutoDelete)};
        co_await send(words);
    }
    const QMap<QString, QString> broken = orphanTargets_;
    for (auto it = broken.constBegin(); it != broken.constEnd(); ++it) {
        const QString id = it.key();
        try {
            const QStringList count{Scripts::sentences().command(QStringLiteral("print")),
                                    QStringLiteral("?name=") + it.value(), QStringLiteral("=count-only=")};
            const RouterRows rows = co_await send(count);
            if (CommandExecutorService::countFrom(rows).value_or(1) != 0) continue;
            const QStringList remove{Scheduler::sentences().command(QStringLiteral("remove")),
                                     QStringLiteral("=.id=") + id};
            co_await send(remove);
        } catch (...) {
            // A broken scheduler left behind is tried again on the next run.
            qCDebug(lcSettings).noquote()
                << "[Diagnose] could not remove broken scheduler " + id + ": " + failureText(std::current_exception());
        }
    }
}

QCoro::Task<> DiagnoseViewModel::applyLoginMethods() {
    const QStringList read{HotspotServerProfiles::sentences().command(QStringLiteral("print")),
                           QStringLiteral("=.proplist=.id")};
    const RouterRows rows = co_await send(read);
    for (const RouterRow& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        const QStringList words{HotspotServerProfiles::sentences().command(QStringLiteral("set")),
                                QStringLiteral("=.id=") + id,
                                QStringLiteral("=login-by=") + QLatin1String(dvm::kLoginBy)};
        co_await send(words);
    }
}

QCoro::Task<> DiagnoseViewModel::reinstallVoucherExpiry() {
    std::shared_ptr<CommandExecutorService> channel = routers_ ? routers_->channel() : nullptr;
    if (!channel) co_return;
    VoucherExpiryService service(Reads{channel, nullptr}.commands());
    const std::optional<QString> problem = co_await service.reinstallScript();
    if (problem) throw AppException(*problem);
}

QCoro::Task<> DiagnoseViewModel::fixClock() {
    std::shared_ptr<CommandExecutorService> channel = routers_ ? routers_->channel() : nullptr;
    if (!channel || !clockReading_ || !clockReading_->usable()) co_return;
    RouterClockService service(Reads{channel, nullptr}.commands(), routers_->clock());
    const std::optional<QDateTime> armed = wipeScheduled_ ? wipeAt_ : std::nullopt;
    const ClockFixResult result = co_await service.fix(*clockReading_, armed);
    if (result.error) {
        clockFixProblem_ = result.error;
        throw AppException(*result.error);
    }
    clockJustFixed_ = true;
}

} // namespace qm
