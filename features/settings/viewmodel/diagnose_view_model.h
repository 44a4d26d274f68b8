/*
 * Declares the model that checks a router, tells which repair steps are due, writes them and keeps
 * what was refused. It implements DiagnoseChecker, so an up-to-date run can drive it from outside;
 * upgradeAndRepair() starts such a run with the model itself as the checker. The getters and
 * judgements answer from fields kept in the model, so what they say is as old as the reads behind
 * those fields.
 */
#pragma once

// The router check behind the up-to-date runs: one check run reads the
// selected router through one set of shared reads (clock, scripts and
// schedulers, login methods, lockout), judges which repair steps are due and
// writes them one by one, each within 90 s.
//
// Areas this build does not read yet (plans, tunnel, firewall, counters, rented
// ports, queues, idle time-out, status and login pages, lease script, pools)
// are never due.

#include "core/routeros/check_reads.h"
#include "core/services/clock/clock_model.h"
#include "core/services/diagnose/diagnose_checker.h"
#include "core/services/enrolment/lockout_service.h"
#include "core/services/router/router_model.h"
#include "core/services/upgrade/up_to_date_result.h"
#include "features/settings/model/script_pair_health.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QPointer>

#include <memory>
#include <optional>

namespace qm {

// A forward declaration is enough, since this header uses the type only by reference and through a
// QPointer.
class RouterViewModel;

// The value that step() gives out. There is no enumerator for an idle model: step() is an
// optional, and an empty one says that no step is set.
enum class DiagnoseStep {
    scripts,
    clock,
    plans,
    tunnel,
    loginMethods,
    statusPage,
    firewall,
    appConnections,
    watchCounters,
    usageCounters,
    lockout,
    portLimit,
    customerQueues,
    hotspotIdle,
    subscriberPage,
    dhcp,
    undoing,
    fixing,
};

// An instance must be owned by a shared_ptr before upgradeAndRepair() is called, because the run
// takes a reference to the model to keep it alive until the end.
class DiagnoseViewModel final : public DiagnoseChecker, public std::enable_shared_from_this<DiagnoseViewModel> {
public:
    static constexpr int kLeanReads = 23;
    static constexpr int kFullReads = 28;
    // 30'000 milliseconds are 30 seconds.
    static constexpr std::chrono::milliseconds kWriteDeadline{30'000};

    // The routers' view model must outlive the model's runs.
    DiagnoseViewModel(RouterViewModel& routers, std::optional<RouterModel> forRouter = std::nullopt, bool lean = false);
    ~DiagnoseViewModel() override;

    // DiagnoseChecker
    bool lean() const override { return lean_; }
    QCoro::Task<> runDiagnostics(bool recheck) override;
    std::chrono::milliseconds readDeadline() const override { return readDeadline_; }
    void setReadDeadline(std::chrono::milliseconds deadline) override { readDeadline_ = deadline; }
    // The caller keeps the returned token and gives it to removeReadProgress() to take the hook
    // off again.
    int installReadProgress(ReadProgress hook) override;
    void removeReadProgress(int token) override;
    int readsAnswered() const override { return readsDone_; }
    std::optional<QString> errorText() const override { return runError_; }
    QList<UpToDateStep> due() const override;
    bool allGood() const override;
    bool checkTrustworthy() const override;
    QCoro::Task<QList<UpToDateStep>> applyDue(StepProgress progress, QSet<UpToDateStep> skip,
                                              std::optional<QList<UpToDateStep>> steps) override;
    StepFailures failures() const override { return refused_; }
    QStringList didNotStickLines(const QList<UpToDateStep>& steps) const override;
    void markWriting() override;
    void markIdle() override;
    void abandonCheck() override;
    // Always empty, so a run that uses this checker gets no overlap to ask about.
    QList<UplinkOverlap> uplinkOverlaps() const override { return {}; }
    std::optional<AutoDeleteMigration> autoDeleteMigration() const override { return autoDeleteMigration_; }
    // The judgements from here on are const: they answer from the model's state and can be asked
    // repeatedly.
    bool autoDeleteChanges() const override;
    AutoDeleteInterval keep() const override;
    bool voucherCheckCutsOverdue() const override;
    bool voucherCheckCutsUsedData() const override;

    // State of the last run.
    bool running() const { return running_; }
    std::optional<DiagnoseStep> step() const { return step_; }
    bool checked() const { return checked_; }
    bool scriptsReadFailed() const { return scriptsReadFailed_; }
    int readsStarted() const { return readsStarted_; }
    const ScriptPairHealth& corePair() const { return corePair_; }
    const ScriptPairHealth& autoDeletePair() const { return autoDeletePair_; }
    const ScriptPairHealth& pppoePair() const { return pppoePair_; }
    const std::optional<ClockReading>& clockReading() const { return clockReading_; }
    bool clockSetByHand() const { return clockSetByHand_; }
    const QStringList& orphanSchedulers() const { return orphanSchedulers_; }
    // Three answers are possible: true, false, or no value when there is no verdict. Testing the
    // optional itself tells only whether a verdict exists, not whether the methods are right.
    std::optional<bool> loginMethodsOk() const { return loginMethodsOk_; }
    const std::optional<QString>& loginMethodsError() const { return loginMethodsError_; }
    const std::optional<LockoutAudit>& lockout() const { return lockout_; }
    const std::optional<QString>& lockoutProblem() const { return lockoutProblem_; }
    const std::optional<QString>& clockFixProblem() const { return clockFixProblem_; }

    // Upgrade and Repair (diagnose_upgrade.cpp): unless one runs already,
    // clears the router's upgrade hold and runs the full up-to-date run; the
    // result and a failure text are kept while the same router stays
    // selected. Never throws.
    static constexpr std::chrono::milliseconds kUpgradeCheckDeadline{180'000};
    QCoro::Task<> upgradeAndRepair();
    const std::optional<UpToDateResult>& upgradeResult() const { return upgradeResult_; }
    const std::optional<QString>& upgradeError() const { return upgradeError_; }
    // Speaks for this model alone, whereas the static anyWriting() is not tied to an instance.
    // upgradeAndRepair() refuses to start if either is true.
    bool upgrading() const { return upgrading_; }
    // Whether any Upgrade and Repair runs.
    static bool anyWriting();

    // Clock judgements.
    bool clockTimeOk() const;
    bool clockHealthy() const;
    bool clockFixBlockedByWipe() const;
    bool clockNeedsFix() const;
    // Voucher wipe judgements.
    bool voucherExpiryScriptCurrent() const;
    bool voucherExpiryUpgradeable() const;

private:
    // Only declared here and defined in diagnose_reads.h. A shared_ptr member can hold the
    // incomplete type, so users of this header do not need the definition.
    struct Reads;
    // The reading coroutines take the shared_ptr by value. Their frames then hold a reference of
    // their own, so the channel and the reads stay alive through a wait even if reads_ is replaced
    // or reset.
    QCoro::Task<> readScripts(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkLoginMethods(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkLockout(std::shared_ptr<Reads> reads);
    QCoro::Task<> write(UpToDateStep step);
    QCoro::Task<RouterRows> send(QStringList words);
    QCoro::Task<> repairScheduler();
    QCoro::Task<> writeAutoDelete();
    QCoro::Task<> reinstallPppoe();
    QCoro::Task<> applyPolicies();
    QCoro::Task<> removeOrphans();
    QCoro::Task<> applyLoginMethods();
    QCoro::Task<> fixClock();
    QCoro::Task<> reinstallVoucherExpiry();
    std::optional<RouterModel> flagRouter() const;
    bool clockRightByItself() const;
    bool autoDeleteScriptDue() const;
    bool autoDeleteSchedulerDue() const;
    // upgradeAndRepair() compares this id before and after its run to notice that another router
    // has been selected.
    QString selectedId() const;

    // Turns null when the router model is destroyed, so it has to be tested again after every
    // wait.
    QPointer<RouterViewModel> routers_;
    std::optional<RouterModel> forRouter_;
    bool lean_ = false;

    bool running_ = false;
    // Set before the first wait of upgradeAndRepair() and cleared after success and failure alike;
    // left set, it would block each later run of this model.
    bool upgrading_ = false;
    // Written together with upgradeError_ when a run ends, so the two describe the same run. A
    // refusal for a missing permission clears the result and sets only the error.
    std::optional<UpToDateResult> upgradeResult_;
    std::optional<QString> upgradeError_;
    bool checked_ = false;
    bool scriptsReadFailed_ = false;
    // What errorText() returns; no value means there is no error to show.
    std::optional<QString> runError_;
    std::optional<DiagnoseStep> step_;
    // The default holds until setReadDeadline() replaces it.
    std::chrono::milliseconds readDeadline_ = kDefaultReadDeadline;
    // Shared, not unique, because the reading coroutines hold it too.
    std::shared_ptr<Reads> reads_;
    // Counts started reads, while readsDone_ is the number that readsAnswered() returns; the two
    // are separate, as a started read need not have answered yet.
    int readsStarted_ = 0;
    int readsDone_ = 0;
    int generation_ = 0;
    int hookToken_ = 0;
    ReadProgress onReadProgress_;
    bool clockJustFixed_ = false;

    ScriptPairHealth corePair_;
    ScriptPairHealth autoDeletePair_;
    ScriptPairHealth pppoePair_;

    std::optional<ClockReading> clockReading_;
    bool clockSetByHand_ = false;
    bool forcedAutoDeleteScript_ = false;
    std::optional<QString> forcedAutoDeleteSchedulerId_;
    bool forcedAutoDeleteSchedulerEnabled_ = false;
    bool keepaliveScheduler_ = false;
    std::optional<QString> keepaliveSchedulerId_;
    std::optional<AutoDeleteMigration> autoDeleteMigration_;
    // Both modes start as forced, so they agree until one of them is set to something else.
    AutoDeleteMode autoDeleteMode_ = AutoDeleteMode::forced;
    AutoDeleteMode autoDeleteInstalledMode_ = AutoDeleteMode::forced;
    QStringList orphanSchedulers_;
    // A QMap iterates in the order of its keys, not in the order of insertion; the order of the
    // names is kept by the list above.
    QMap<QString, QString> orphanTargets_;
    bool wipeScheduled_ = false;
    bool wipeDisabled_ = false;
    bool wipeScript_ = false;
    std::optional<QString> wipeScriptComment_;
    // The text and the time are separate fields, so the text can be present while wipeAt_ has no
    // value. Test wipeAt_ before using it.
    QString wipeAtText_;
    std::optional<QDateTime> wipeAt_;
    std::optional<bool> loginMethodsOk_;
    std::optional<QString> loginMethodsError_;
    // No value means that there is no audit to judge, which is not the same as an audit that found
    // nothing.
    std::optional<LockoutAudit> lockout_;

    // failures() returns this by value, so a caller holds a snapshot that later writes do not
    // change.
    StepFailures refused_;
    // This text and clockFixProblem_ have getters of their own and do not appear in errorText(),
    // which gives out runError_ alone.
    std::optional<QString> lockoutProblem_;
    std::optional<QString> clockFixProblem_;
};

} // namespace qm
