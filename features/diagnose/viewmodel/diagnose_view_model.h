#pragma once

// The diagnostics screens' model: it drives one DiagnoseEngine (the check and
// Upgrade & Repair of the selected router), shows its state and asks before
// the writes the screens start.

#include "features/hotspot_theme/api/router_look_reapply.h"
#include "features/diagnose/service/diagnose_engine.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

// What the login-page step needs: a fresh theme view model over the app's
// router session, and the device preferences with the last-uploaded looks.
struct DiagnoseThemeSeams {
    std::function<std::unique_ptr<RouterLookReapply>()> makeTheme;
    // Null while the preferences are not open.
    std::function<PreferencesStore*()> prefs;
};
// The engine's re-apply of the router's look through a fresh theme view model.
DiagnoseLookSeams diagnoseLookSeams(DiagnoseThemeSeams seams);

// A confirmation a screen shows before a write.
struct DiagnoseAsk {
    QString title;
    QString confirmLabel;
    QString body;
    bool tunnelWarning = false;
    QString confirmKey;
};
// Shows the confirmation; true only when it was confirmed and the screen still shows.
using DiagnoseAsker = std::function<QCoro::Task<bool>(DiagnoseAsk)>;

class DiagnoseViewModel final : public QObject, public std::enable_shared_from_this<DiagnoseViewModel> {
    Q_OBJECT
public:
    static constexpr int kLeanReads = DiagnoseEngine::kLeanReads;
    static constexpr int kFullReads = DiagnoseEngine::kFullReads;
    static constexpr std::chrono::milliseconds kWriteDeadline = DiagnoseEngine::kWriteDeadline;
    static constexpr std::chrono::milliseconds kThemeDeadline = DiagnoseEngine::kThemeDeadline;
    static constexpr std::chrono::milliseconds kUpgradeCheckDeadline = DiagnoseEngine::kUpgradeCheckDeadline;
    static constexpr std::chrono::milliseconds kFlagsDeadline = DiagnoseEngine::kFlagsDeadline;
    static constexpr std::chrono::milliseconds kUndoDeadline = DiagnoseEngine::kUndoDeadline;

    explicit DiagnoseViewModel(std::shared_ptr<DiagnoseEngine> engine);
    // A model over its own engine on `routers`.
    DiagnoseViewModel(DiagnoseRouterFaces routers, std::optional<RouterModel> forRouter = std::nullopt,
                      bool lean = false);
    ~DiagnoseViewModel() override;

    // An engine on `routers`, for the up-to-date runs.
    static std::shared_ptr<DiagnoseEngine>
    engineOn(DiagnoseRouterFaces routers, std::optional<RouterModel> forRouter = std::nullopt, bool lean = false);
    // The app-wide model: full, over the selected router, the undo refused
    // without "router.admin" in `scopes`.
    static std::shared_ptr<DiagnoseViewModel> appWide(DiagnoseRouterFaces routers, const MembershipScopes& scopes,
                                                      UpgradeWriting writing, DiagnoseUndoSeams undo = {},
                                                      DiagnoseThemeSeams theme = {});

    const std::shared_ptr<DiagnoseEngine>& engine() const { return engine_; }

    // The check.
    bool lean() const { return engine_->lean(); }
    QCoro::Task<> runDiagnostics(bool recheck) { return engine_->runDiagnostics(recheck); }
    std::chrono::milliseconds readDeadline() const { return engine_->readDeadline(); }
    void setReadDeadline(std::chrono::milliseconds deadline) { engine_->setReadDeadline(deadline); }
    int installReadProgress(DiagnoseChecker::ReadProgress hook) {
        return engine_->installReadProgress(std::move(hook));
    }
    void removeReadProgress(int token) { engine_->removeReadProgress(token); }
    int readsAnswered() const { return engine_->readsAnswered(); }
    std::optional<QString> errorText() const { return engine_->errorText(); }
    QList<UpToDateStep> due() const { return engine_->due(); }
    bool allGood() const { return engine_->allGood(); }
    bool checkTrustworthy() const { return engine_->checkTrustworthy(); }
    QCoro::Task<QList<UpToDateStep>> applyDue(DiagnoseChecker::StepProgress progress, QSet<UpToDateStep> skip,
                                              std::optional<QList<UpToDateStep>> steps) {
        return engine_->applyDue(std::move(progress), std::move(skip), std::move(steps));
    }
    StepFailures failures() const { return engine_->failures(); }
    QStringList didNotStickLines(const QList<UpToDateStep>& steps) const { return engine_->didNotStickLines(steps); }
    void markWriting() { engine_->markWriting(); }
    void markIdle() { engine_->markIdle(); }
    void abandonCheck() { engine_->abandonCheck(); }
    QList<UplinkOverlap> uplinkOverlaps() const { return engine_->uplinkOverlaps(); }
    std::optional<AutoDeleteMigration> autoDeleteMigration() const { return engine_->autoDeleteMigration(); }
    bool autoDeleteChanges() const { return engine_->autoDeleteChanges(); }
    AutoDeleteInterval keep() const { return engine_->keep(); }
    bool voucherCheckCutsOverdue() const { return engine_->voucherCheckCutsOverdue(); }
    bool voucherCheckCutsUsedData() const { return engine_->voucherCheckCutsUsedData(); }

    // The engine's state.
    const DiagnoseFindings& findings() const { return engine_->findings(); }
    QList<DiagnoseNeed> needsYou() const { return engine_->needsYou(); }
    bool running() const { return engine_->running(); }
    std::optional<DiagnoseStep> step() const { return engine_->step(); }
    bool checked() const { return engine_->checked(); }
    bool scriptsReadFailed() const { return engine_->scriptsReadFailed(); }
    int readsStarted() const { return engine_->readsStarted(); }
    const ScriptPairHealth& corePair() const { return engine_->corePair(); }
    const ScriptPairHealth& autoDeletePair() const { return engine_->autoDeletePair(); }
    const ScriptPairHealth& pppoePair() const { return engine_->pppoePair(); }
    const std::optional<ClockReading>& clockReading() const { return engine_->clockReading(); }
    bool clockSetByHand() const { return engine_->clockSetByHand(); }
    const QStringList& orphanSchedulers() const { return engine_->orphanSchedulers(); }
    std::optional<bool> loginMethodsOk() const { return engine_->loginMethodsOk(); }
    const std::optional<QString>& loginMethodsError() const { return engine_->loginMethodsError(); }
    const std::optional<LockoutAudit>& lockout() const { return engine_->lockout(); }
    const std::optional<QString>& lockoutProblem() const { return engine_->lockoutProblem(); }
    const std::optional<QString>& clockFixProblem() const { return engine_->clockFixProblem(); }
    const std::optional<QString>& portLimitProblem() const { return engine_->portLimitProblem(); }
    ThemeRowState themeState() const { return engine_->themeState(); }
    const QStringList& tunnelFindings() const { return engine_->tunnelFindings(); }
    const std::optional<StatusPageAudit>& subscriberPage() const { return engine_->subscriberPage(); }
    const std::optional<QString>& tunnelProblem() const { return engine_->tunnelProblem(); }
    bool clockJustFixed() const { return engine_->clockJustFixed(); }
    const QStringList& vouchersNotMoved() const { return engine_->vouchersNotMoved(); }
    const std::optional<QString>& clockFixNote() const { return engine_->clockFixNote(); }
    const std::optional<QString>& watchCountersProblem() const { return engine_->watchCountersProblem(); }
    const std::optional<QString>& usageCountersProblem() const { return engine_->usageCountersProblem(); }
    const std::optional<QString>& customerQueuesProblem() const { return engine_->customerQueuesProblem(); }
    const std::optional<QString>& hotspotIdleProblem() const { return engine_->hotspotIdleProblem(); }
    const std::optional<QString>& leaseScriptProblem() const { return engine_->leaseScriptProblem(); }
    const std::optional<QString>& subscriberPageProblem() const { return engine_->subscriberPageProblem(); }
    const std::optional<QString>& hotspotPoolsProblem() const { return engine_->hotspotPoolsProblem(); }
    const std::optional<ThemeReapply>& themeReapply() const { return engine_->themeReapply(); }
    const std::optional<QString>& themeReapplyError() const { return engine_->themeReapplyError(); }
    bool themeTried() const { return engine_->themeTried(); }
    const DiagnosePressNotes& pressNotes() const { return engine_->pressNotes(); }
    bool keepPressNotes() const { return engine_->keepPressNotes(); }
    void setKeepPressNotes(bool keep) { engine_->setKeepPressNotes(keep); }
    static QString describeClockFix(const ClockFixResult& result) { return DiagnoseEngine::describeClockFix(result); }
    static QString span(qint64 seconds) { return DiagnoseEngine::span(seconds); }
    QCoro::Task<> upgradeAndRepair(std::optional<QSet<UpToDateStep>> only = std::nullopt) {
        return engine_->upgradeAndRepair(std::move(only));
    }
    QCoro::Task<> fixHotspotPoolsNow() { return engine_->fixHotspotPoolsNow(); }
    QCoro::Task<std::optional<QString>> refreshFirewallRules() { return engine_->refreshFirewallRules(); }
    bool firewallApplying() const { return engine_->firewallApplying(); }
    bool pressing() const { return engine_->pressing(); }
    bool undoing() const { return engine_->undoing(); }
    const std::optional<UpToDateResult>& upgradeResult() const { return engine_->upgradeResult(); }
    const std::optional<QString>& upgradeError() const { return engine_->upgradeError(); }
    bool upgrading() const { return engine_->upgrading(); }
    bool anyWriting() const { return engine_->anyWriting(); }
    void setWriting(UpgradeWriting writing) { engine_->setWriting(std::move(writing)); }
    void setMayAdmin(std::function<bool()> mayAdmin) { engine_->setMayAdmin(std::move(mayAdmin)); }
    static QString adminRefusal() { return DiagnoseEngine::adminRefusal(); }
    bool mayAdmin() const { return engine_->mayAdmin(); }
    bool routerSelected() const { return engine_->routerSelected(); }
    void setUndoSeams(DiagnoseUndoSeams seams) { engine_->setUndoSeams(std::move(seams)); }
    const std::optional<UpgradeUndoRecord>& undoRecord() const { return engine_->undoRecord(); }
    const std::optional<UndoResult>& undoResult() const { return engine_->undoResult(); }
    const QString& undoResultRouter() const { return engine_->undoResultRouter(); }
    // What the screens show of the last undo: only on its own router's screen.
    std::optional<UndoResult> undoResultShown() const { return engine_->undoResultShown(); }
    const QString& appVersion() const { return engine_->appVersion(); }
    bool undoLeavesLockout() const { return engine_->undoLeavesLockout(); }
    bool undoNotSaved() const { return engine_->undoNotSaved(); }
    std::optional<QString> undoNotKeptWhy() const { return engine_->undoNotKeptWhy(); }
    bool undoNotKeptForNoStore() const { return engine_->undoNotKeptWhy() == DiagnoseEngine::noRecordStoreWhy(); }
    bool undoOffered() const { return engine_->undoOffered(); }
    bool upgradeHeld() const { return engine_->upgradeHeld(); }
    bool showHeldLine() const { return engine_->showHeldLine(); }
    bool lateWrite() const { return engine_->lateWrite(); }
    bool themeUploadRunning() const { return engine_->themeUploadRunning(); }
    bool worthOffering(const UpgradeUndoRecord& record) const { return engine_->worthOffering(record); }
    QCoro::Task<> undoLastUpgrade(UpgradeUndoRecord record) { return engine_->undoLastUpgrade(std::move(record)); }
    QCoro::Task<> loadUndo() { return engine_->loadUndo(); }
    void dispose() { engine_->dispose(); }
    bool disposed() const { return engine_->disposed(); }
    bool clockTimeOk() const { return engine_->clockTimeOk(); }
    bool clockHealthy() const { return engine_->clockHealthy(); }
    bool clockFixBlockedByWipe() const { return engine_->clockFixBlockedByWipe(); }
    bool clockNeedsFix() const { return engine_->clockNeedsFix(); }
    bool voucherExpiryScriptCurrent() const { return engine_->voucherExpiryScriptCurrent(); }
    bool voucherExpiryUpgradeable() const { return engine_->voucherExpiryUpgradeable(); }
    void setThemeSeams(DiagnoseThemeSeams seams) { engine_->setLookSeams(diagnoseLookSeams(std::move(seams))); }

    // The screens' write flows (diagnose_flows.cpp): each asks through `ask`,
    // writes once confirmed and gives the toast to show, none for no toast.
    // `askAlways`: the panel asks before every press; the narrow screen only
    // when the tunnel is due, with the tunnel warning in the body.
    QCoro::Task<std::optional<QString>> pressAsked(DiagnoseAsker ask, bool askAlways);
    QCoro::Task<std::optional<QString>> fixPoolsAsked(DiagnoseAsker ask);
    // The firewall rules alone ("Apply now"): once written, `tell` gets the write's failure (none on
    // success) and says whether the screen still shows; only then is the router checked again.
    using DiagnoseTeller = std::function<bool(std::optional<QString>)>;
    QCoro::Task<> firewallAsked(DiagnoseAsker ask, DiagnoseTeller tell);
    // The undo's outcome shows as `undoResult`; no toast.
    QCoro::Task<> undoAsked(DiagnoseAsker ask);

signals:
    void changed();

private:
    std::shared_ptr<DiagnoseEngine> engine_;
};

} // namespace qm
