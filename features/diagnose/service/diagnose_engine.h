#pragma once

// The router check and repair behind the diagnostics screens and the
// up-to-date runs: one check run reads the selected router through one set of
// shared reads (clock, scripts and schedulers, login methods, lockout), judges
// which repair steps are due and writes them one by one, each within 90 s,
// through the step writers of DiagnoseRepair, inside an undo record. The check
// takes a handle on its router when it starts; the writes built from it, a
// press and an undo go through that handle only.

#include "core/routeros/check_reads.h"
#include "core/services/clock/clock_model.h"
#include "core/services/enforcement/upgrade_undo_service.h"
#include "core/services/diagnose/diagnose_checker.h"
#include "core/services/enrolment/lockout_service.h"
#include "core/services/router/bound_router.h"
#include "core/services/router/router_model.h"
#include "core/services/upgrade/up_to_date_result.h"
#include "core/services/upgrade/upgrade_writing.h"
#include "features/hotspot_theme/api/router_look_reapply.h"
#include "features/diagnose/model/diagnose_findings.h"
#include "features/diagnose/model/diagnose_press_notes.h"
#include "features/diagnose/service/diagnose_repair.h"
#include "features/diagnose/service/diagnose_router_link.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>

#include <memory>
#include <optional>

namespace qm {

class PreferencesStore;
struct MembershipScopes;
struct ClockFixResult;

// What the undo record needs besides the router channel.
struct DiagnoseUndoSeams {
    // Opens the router's SSH and SFTP record store (the engine bounds it to 45 s).
    std::function<QCoro::Task<std::unique_ptr<UndoFileStore>>(RouterModel router, Clock& clock)> openStore;
    // The signed-in member's e-mail; empty when nobody is signed in.
    std::function<QString()> whoAmI;
    // The application's package version.
    std::function<QCoro::Task<QString>()> appVersion;
};

// What the login-page step needs: the re-apply of the router's last look to
// the selected router, and the device preferences with the last-uploaded looks.
struct DiagnoseLookSeams {
    struct Reapplied {
        ThemeReapply outcome = ThemeReapply::failed;
        // The editor's error after the re-apply.
        std::optional<QString> error;
    };
    // Null while no theme editor is available.
    std::function<QCoro::Task<Reapplied>()> reapply;
    // Null while the preferences are not open.
    std::function<PreferencesStore*()> prefs;
};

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

class DiagnoseEngine final : public QObject,
                             public DiagnoseChecker,
                             public std::enable_shared_from_this<DiagnoseEngine> {
    Q_OBJECT
public:
    static constexpr int kLeanReads = 23;
    static constexpr int kFullReads = 28;
    // A sentence waits as long as its step may: the step's 90 s is what ends a held write.
    static constexpr std::chrono::milliseconds kWriteDeadline = kStepWriteLimit;

    // `forRouter`: an engine that reads and writes only while that router is selected.
    DiagnoseEngine(std::shared_ptr<DiagnoseRouterLink> routers, std::optional<RouterModel> forRouter = std::nullopt,
                   bool lean = false);
    ~DiagnoseEngine() override;

    // DiagnoseChecker
    bool lean() const override { return lean_; }
    QCoro::Task<> runDiagnostics(bool recheck) override;
    std::chrono::milliseconds readDeadline() const override { return readDeadline_; }
    void setReadDeadline(std::chrono::milliseconds deadline) override { readDeadline_ = deadline; }
    int installReadProgress(ReadProgress hook) override;
    void removeReadProgress(int token) override;
    int readsAnswered() const override { return readsDone_; }
    std::optional<QString> errorText() const override { return s_.runError; }
    QList<UpToDateStep> due() const override;
    bool allGood() const override { return s_.allGood(); }
    bool checkTrustworthy() const override { return s_.checkTrustworthy(); }
    QCoro::Task<QList<UpToDateStep>> applyDue(StepProgress progress, QSet<UpToDateStep> skip,
                                              std::optional<QList<UpToDateStep>> steps) override;
    StepFailures failures() const override { return refused_; }
    QList<UpToDateStep> unansweredSteps() const override { return unanswered_; }
    QCoro::Task<bool> awaitAnswering(std::chrono::milliseconds limit) override;
    QStringList didNotStickLines(const QList<UpToDateStep>& steps) const override;
    void markWriting() override;
    void markIdle() override;
    void abandonCheck() override;
    QList<UplinkOverlap> uplinkOverlaps() const override { return s_.uplinkOverlaps; }
    std::optional<AutoDeleteMigration> autoDeleteMigration() const override { return s_.autoDeleteMigration; }
    bool autoDeleteChanges() const override;
    AutoDeleteInterval keep() const override;
    bool voucherCheckCutsOverdue() const override;
    bool voucherCheckCutsUsedData() const override;

    // State of the last run.
    const DiagnoseFindings& findings() const { return s_; }
    QList<DiagnoseNeed> needsYou() const { return s_.needsYou(); }
    bool running() const { return running_; }
    std::optional<DiagnoseStep> step() const { return step_; }
    bool checked() const { return s_.checked; }
    bool scriptsReadFailed() const { return s_.scriptsReadFailed; }
    int readsStarted() const { return readsStarted_; }
    const ScriptPairHealth& corePair() const { return s_.corePair; }
    const ScriptPairHealth& autoDeletePair() const { return s_.autoDeletePair; }
    const ScriptPairHealth& pppoePair() const { return s_.pppoePair; }
    const std::optional<ClockReading>& clockReading() const { return s_.clockReading; }
    bool clockSetByHand() const { return s_.clockSetByHand; }
    const QStringList& orphanSchedulers() const { return s_.orphanSchedulers; }
    std::optional<bool> loginMethodsOk() const { return s_.loginMethodsOk; }
    const std::optional<QString>& loginMethodsError() const { return s_.loginMethodsError; }
    const std::optional<LockoutAudit>& lockout() const { return s_.lockout; }
    const std::optional<QString>& lockoutProblem() const { return notes_->lockoutProblem; }
    const std::optional<QString>& clockFixProblem() const { return clockFixProblem_; }
    const std::optional<QString>& portLimitProblem() const { return notes_->portLimitProblem; }
    ThemeRowState themeState() const { return s_.themeState; }
    const QStringList& tunnelFindings() const { return s_.tunnelFindings; }
    const std::optional<StatusPageAudit>& subscriberPage() const { return s_.subscriberPage; }

    // The notes the last press's writers left (emptied at a press and at a
    // check that is not the re-check of one).
    const std::optional<QString>& tunnelProblem() const { return notes_->tunnelProblem; }
    bool clockJustFixed() const { return s_.clockJustFixed; }
    const QStringList& vouchersNotMoved() const { return vouchersNotMoved_; }
    const std::optional<QString>& clockFixNote() const { return notes_->clockFixNote; }
    const std::optional<QString>& watchCountersProblem() const { return notes_->watchCountersProblem; }
    const std::optional<QString>& usageCountersProblem() const { return notes_->usageCountersProblem; }
    const std::optional<QString>& customerQueuesProblem() const { return notes_->customerQueuesProblem; }
    const std::optional<QString>& hotspotIdleProblem() const { return notes_->hotspotIdleProblem; }
    const std::optional<QString>& leaseScriptProblem() const { return notes_->leaseScriptProblem; }
    const std::optional<QString>& subscriberPageProblem() const { return notes_->subscriberPageProblem; }
    const std::optional<QString>& hotspotPoolsProblem() const { return notes_->hotspotPoolsProblem; }
    const std::optional<ThemeReapply>& themeReapply() const { return themeReapply_; }
    const std::optional<QString>& themeReapplyError() const { return themeReapplyError_; }
    bool themeTried() const { return themeTried_; }
    const DiagnosePressNotes& pressNotes() const { return *notes_; }
    // The next check keeps the notes of the writes just done (the re-check of a press).
    bool keepPressNotes() const { return keepPressNotes_; }
    void setKeepPressNotes(bool keep) { keepPressNotes_ = keep; }
    // "clock moved back 45s; 3 voucher(s) kept their remaining time".
    static QString describeClockFix(const ClockFixResult& result);
    // Below an hour "12m", else "1h02m".
    static QString span(qint64 seconds);
    // The login-page re-apply gets this long before the step is refused.
    static constexpr std::chrono::milliseconds kThemeDeadline{90'000};
    void setLookSeams(DiagnoseLookSeams seams) { themeSeams_ = std::move(seams); }

    // Upgrade and Repair (diagnose_upgrade.cpp): unless one runs already,
    // clears the router's upgrade hold and runs the full up-to-date run; the
    // result and a failure text are kept while the same router stays
    // selected. Never throws.
    static constexpr std::chrono::milliseconds kUpgradeCheckDeadline{180'000};
    static constexpr std::chrono::milliseconds kFlagsDeadline{5'000};
    // The wait for a router that stopped answering: one identity read every few seconds.
    static constexpr std::chrono::milliseconds kAnswerPoll{5'000};
    static constexpr std::chrono::milliseconds kAnswerPollDeadline{5'000};
    // `only` given: a one-row repair of those steps, the hold left alone.
    QCoro::Task<> upgradeAndRepair(std::optional<QSet<UpToDateStep>> only = std::nullopt);
    // The router a press now would write to: the one the shown check was read from, else the selected one.
    std::optional<BoundRouter> pressRouter() const { return bound_ ? bound_ : bindSelected(); }
    QCoro::Task<> fixHotspotPoolsNow();
    // The firewall writer alone: none on success, else the line to show.
    QCoro::Task<std::optional<QString>> refreshFirewallRules();
    bool firewallApplying() const { return firewallApplying_; }

    bool pressing() const { return upgrading_; }
    bool undoing() const { return undoing_; }
    const std::optional<UpToDateResult>& upgradeResult() const { return upgradeResult_; }
    const std::optional<QString>& upgradeError() const { return upgradeError_; }
    bool upgrading() const { return upgrading_; }
    // Whether any Upgrade and Repair of the register runs.
    bool anyWriting() const { return writing_.any(); }
    // The app's register; an engine without one counts only its own presses.
    void setWriting(UpgradeWriting writing) { writing_ = std::move(writing); }
    // Whether the signed-in member holds "router.admin" now: the undo and the
    // lockout switch are theirs, and the entry-check stamp goes to the cloud
    // only for them. Unset: the caller decided already.
    void setMayAdmin(std::function<bool()> mayAdmin) { mayAdmin_ = std::move(mayAdmin); }
    // The press refused while another model writes to a router.
    static QString busyRefusal() { return UpgradeWriting::busyRefusal(); }
    static QString adminRefusal();
    // Whether this member holds router administration (no check set: yes).
    bool mayAdmin() const { return !mayAdmin_ || mayAdmin_(); }
    // An engine made for one router reads and writes only while it is selected.
    bool routerSelected() const;

    // The app-wide engine: full, over the selected router, the undo refused
    // without "router.admin" in `scopes`.
    static std::shared_ptr<DiagnoseEngine> appWide(std::shared_ptr<DiagnoseRouterLink> routers,
                                                   const MembershipScopes& scopes, UpgradeWriting writing,
                                                   DiagnoseUndoSeams undo = {}, DiagnoseLookSeams theme = {});

    // Upgrade undo (diagnose_undo.cpp).
    static constexpr std::chrono::milliseconds kUndoDeadline{45'000};
    void setUndoSeams(DiagnoseUndoSeams seams) { undoSeams_ = std::move(seams); }
    // Whether a record store is given: runs then keep an undo record.
    bool keepsUndo() const { return static_cast<bool>(undoSeams_.openStore); }
    const std::optional<UpgradeUndoRecord>& undoRecord() const { return undoRecord_; }
    const std::optional<UndoResult>& undoResult() const { return undoResult_; }
    const QString& undoResultRouter() const { return undoResultRouter_; }
    // The last undo's result while its router is the selected one; none on another router's screen.
    std::optional<UndoResult> undoResultShown() const;
    const QString& appVersion() const { return appVersion_; }
    bool undoLeavesLockout() const { return !lockoutEnabled(); }
    // Why the run under way keeps no undo record, told before its first write; none while one is kept,
    // and none while another router than the run's is selected.
    std::optional<QString> undoNotKept() const;
    // The why of that note, as the screens fill it into their own text.
    std::optional<QString> undoNotKeptWhy() const;
    static QString undoNotKeptText(const QString& why);
    static QString noRecordStoreWhy() { return QStringLiteral("no record store on this computer"); }
    bool undoNotSaved() const;
    bool undoOffered() const;
    bool upgradeHeld() const;
    bool showHeldLine() const { return upgradeHeld() && s_.checked && !due().isEmpty(); }
    bool lateWrite() const { return lateWrite_; }
    bool themeUploadRunning() const { return themeUploadRunning_; }
    bool worthOffering(const UpgradeUndoRecord& record) const;
    // Puts `record` back, holds the router at that set-up and checks afresh.
    QCoro::Task<> undoLastUpgrade(UpgradeUndoRecord record);
    // Loads the record to offer (not awaited by the check and the press).
    QCoro::Task<> loadUndo();
    void dispose();
    bool disposed() const { return disposed_; }

signals:
    void changed();

public:
    // Clock judgements.
    bool clockTimeOk() const { return s_.clockTimeOk(); }
    bool clockHealthy() const { return s_.clockHealthy(); }
    bool clockFixBlockedByWipe() const { return s_.clockFixBlockedByWipe(); }
    bool clockNeedsFix() const { return s_.clockNeedsFix(); }
    // Voucher wipe judgements.
    bool voucherExpiryScriptCurrent() const { return s_.voucherExpiryScriptCurrent(); }
    bool voucherExpiryUpgradeable() const { return s_.voucherExpiryUpgradeable(); }

private:
    struct Reads;
    void notify();
    // Another router selected: the screen's state of the last one goes.
    void onRouterSwitched();
    void setStep(DiagnoseStep step);
    bool lockoutEnabled() const;
    std::shared_ptr<UpgradeUndoService> undoService(const std::optional<BoundRouter>& router);
    QCoro::Task<> beginUndo(QList<UpToDateStep> steps);
    QCoro::Task<> finishUndo();
    QCoro::Task<QStringList> themeDirs();
    QCoro::Task<> readAppVersion();
    QString whoAmI() const;
    QCoro::Task<> readFlags();
    QCoro::Task<> awaitFlags(std::shared_ptr<Reads> reads);
    QCoro::Task<> readScripts(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkLoginMethods(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkTheme(std::shared_ptr<Reads> reads);
    QCoro::Task<std::optional<QString>> themeMarkerAt(std::shared_ptr<Reads> reads, QStringList queries);
    struct ThemeLookFound {
        bool canReapply = false;
        bool worthTrying = false;
    };
    ThemeLookFound themeLookFound(const QString& marker) const;
    QCoro::Task<> checkSubscriberPage(std::shared_ptr<Reads> reads);
    void clearPressNotes();
    QCoro::Task<> checkLockout(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkPlans(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkTunnel(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkFirewall(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkAppConnections(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkWatchCounters(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkInternetLine(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkUsageCounters(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkPortLimit(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkCustomerQueues(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkHotspotIdle(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkLeaseScript(std::shared_ptr<Reads> reads);
    QCoro::Task<> checkHotspotPools(std::shared_ptr<Reads> reads);
    QCoro::Task<> write(UpToDateStep step);
    QCoro::Task<QList<UpToDateStep>> writeDue(QList<UpToDateStep> list, StepProgress progress);
    QCoro::Task<RouterRows> send(QStringList words);
    // The router the findings were read from; the writes go there only.
    const BoundRouter& writeRouter() const;
    // The handle a check reads with: the press's or undo's, else the selected router's now.
    std::optional<BoundRouter> checkRouter() const;
    QCoro::Task<> installTheme();
    DiagnoseRepairFlags repairFlags(const BoundRouter& router) const;
    std::shared_ptr<DiagnoseRepair> makeRepair(const BoundRouter& router) const;
    void takeClockFix(const DiagnoseRepair& repair);
    QCoro::Task<> storeKeptTime(std::shared_ptr<DiagnoseRepair> repair);
    QCoro::Task<ThemeReapply> reapplyThemePages();
    std::optional<RouterModel> flagRouter() const;
    bool clockRightByItself() const { return s_.clockRightByItself(); }
    bool autoDeleteScriptDue() const { return s_.autoDeleteScriptDue(); }
    bool autoDeleteSchedulerDue() const { return s_.autoDeleteSchedulerDue(); }
    QString selectedId() const;
    // The selection through the link; none once the router feature is gone.
    std::optional<RouterModel> selectedRouter() const;
    std::optional<BoundRouter> bindSelected() const;
    Clock& routerClock() const;
    bool routersAlive() const { return routers_ && routers_->alive(); }
    // The newest check's last read timed out: the router stopped answering.
    bool lastReadUnanswered() const;
    // The router closed the connection before it answered the newest check's last read.
    bool lastReadClosed() const;

    void noteUndoNotKept(const QString& routerId, const QString& why);
    // The progress of the apply under way, for the writers that tell their own.
    DiagnoseChecker::StepProgress writeProgress_;
    std::optional<QString> undoNotKept_;
    std::optional<QString> undoNotKeptWhy_;
    // The router whose run the note is about.
    QString undoNotKeptRouter_;
    std::shared_ptr<DiagnoseRouterLink> routers_;
    std::optional<RouterModel> forRouter_;
    std::function<bool()> mayAdmin_;
    UpgradeWriting writing_;
    bool lean_ = false;

    bool running_ = false;
    bool upgrading_ = false;
    std::optional<UpToDateResult> upgradeResult_;
    std::optional<QString> upgradeError_;
    std::optional<DiagnoseStep> step_;
    std::chrono::milliseconds readDeadline_ = kDefaultReadDeadline;
    std::shared_ptr<Reads> reads_;
    // The router the last check read; its findings are written there only.
    std::optional<BoundRouter> bound_;
    // A press or an undo keeps one router from its start to its end.
    std::optional<BoundRouter> pinned_;
    // The step writers of the apply that runs.
    std::shared_ptr<DiagnoseRepair> repair_;
    int readsStarted_ = 0;
    int readsDone_ = 0;
    int generation_ = 0;
    int hookToken_ = 0;
    ReadProgress onReadProgress_;

    DiagnoseFindings s_;

    StepFailures refused_;
    QList<UpToDateStep> unanswered_;
    // Shared with the run's step writers, which fill it.
    std::shared_ptr<DiagnosePressNotes> notes_ = std::make_shared<DiagnosePressNotes>();
    std::optional<QString> clockFixProblem_;
    QStringList vouchersNotMoved_;
    std::optional<ThemeReapply> themeReapply_;
    std::optional<QString> themeReapplyError_;
    bool themeTried_ = false;
    bool keepPressNotes_ = false;
    bool firewallApplying_ = false;
    DiagnoseLookSeams themeSeams_;

    DiagnoseUndoSeams undoSeams_;
    bool undoing_ = false;
    bool disposed_ = false;
    bool lateWrite_ = false;
    bool themeUploadRunning_ = false;
    std::optional<bool> appVersionRead_;
    QString appVersion_;
    int undoGeneration_ = 0;
    std::optional<UpgradeUndoRecord> undoRecord_;
    std::optional<UndoRecording> undoRecording_;
    std::shared_ptr<UpgradeUndoService> undoRecorder_;
    std::shared_ptr<UndoCancel> undoCancel_;
    std::optional<UndoResult> undoResult_;
    QString undoResultRouter_;
};

} // namespace qm
