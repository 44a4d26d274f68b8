// The write flows both check screens run: the press, the pools fix and the
// undo, each confirmed through the screen's own dialog.
#include "features/diagnose/viewmodel/diagnose_view_model.h"

#include "features/diagnose/model/diagnose_area_text.h"
#include "features/diagnose/model/diagnose_run_text.h"
#include "features/diagnose/model/diagnose_undo_text.h"
#include "l10n/app_localizations.h"

namespace qm {

QCoro::Task<std::optional<QString>> DiagnoseViewModel::pressAsked(DiagnoseAsker ask, bool askAlways) {
    const std::shared_ptr<DiagnoseViewModel> alive = weak_from_this().lock();
    const std::shared_ptr<DiagnoseEngine> engine = engine_;
    const AppLocalizations& l = AppLocalizations::current();
    const QList<UpToDateStep> due = engine->due();
    const bool tunnel = due.contains(UpToDateStep::tunnel);
    // The question is about the router its check was read from.
    const std::optional<BoundRouter> asked = engine->pressRouter();
    if (askAlways || tunnel) {
        const QString label = diagnoseButtonLabel(l, engine->findings());
        QStringList parts{diagnoseConfirmBody(l, due)};
        // The narrow screen says it in the body; the panel's dialog shows it as a banner.
        if (!askAlways) parts << l.text("dgsTunnelWarning");
        parts << diagnosePressNotices(l, engine->findings(), engine->autoDeleteChanges(), engine->keep());
        DiagnoseAsk question;
        question.title = label;
        question.confirmLabel = label;
        question.body = parts.join(QStringLiteral("\n\n"));
        question.tunnelWarning = askAlways && tunnel;
        if (!ask) co_return std::nullopt;
        const bool yes = co_await ask(std::move(question));
        if (!yes) co_return std::nullopt;
        // A yes given once another router is selected writes to neither.
        if (asked && !asked->isCurrent()) co_return asked->switchedText();
    }
    co_await engine->upgradeAndRepair();
    co_return diagnoseRunMessage(AppLocalizations::current(), engine->running(), engine->findings(),
                                 engine->upgradeResult());
}

QCoro::Task<std::optional<QString>> DiagnoseViewModel::fixPoolsAsked(DiagnoseAsker ask) {
    const std::shared_ptr<DiagnoseViewModel> alive = weak_from_this().lock();
    const std::shared_ptr<DiagnoseEngine> engine = engine_;
    const AppLocalizations& l = AppLocalizations::current();
    const std::optional<BoundRouter> asked = engine->pressRouter();
    DiagnoseAsk question;
    question.title = l.text("dgsFixPools");
    question.confirmLabel = question.title;
    question.body = l.text("dgsFixPoolsBody");
    if (!ask) co_return std::nullopt;
    const bool yes = co_await ask(std::move(question));
    if (!yes) co_return std::nullopt;
    if (asked && !asked->isCurrent()) co_return asked->switchedText();
    co_await engine->fixHotspotPoolsNow();
    co_return hotspotPoolsFixMessage(AppLocalizations::current(), engine->findings(), engine->hotspotPoolsProblem());
}

QCoro::Task<> DiagnoseViewModel::firewallAsked(DiagnoseAsker ask, DiagnoseTeller tell) {
    const std::shared_ptr<DiagnoseViewModel> alive = weak_from_this().lock();
    const std::shared_ptr<DiagnoseEngine> engine = engine_;
    const AppLocalizations& l = AppLocalizations::current();
    const std::optional<BoundRouter> asked = engine->pressRouter();
    DiagnoseAsk question;
    question.title = l.text("dgsApplyNow");
    question.confirmLabel = question.title;
    question.body =
        l.format("dgsWritesTo", {l.text("dgsFirewallRules")}) + QStringLiteral("\n\n") + l.text("dgsSharingNote");
    if (!ask) co_return;
    const bool yes = co_await ask(std::move(question));
    if (!yes) co_return;
    if (asked && !asked->isCurrent()) {
        if (tell) tell(asked->switchedText());
        co_return;
    }
    const std::optional<QString> message = co_await engine->refreshFirewallRules();
    if (!tell || !tell(message)) co_return;
    co_await engine->runDiagnostics(false);
}

QCoro::Task<> DiagnoseViewModel::undoAsked(DiagnoseAsker ask) {
    const std::shared_ptr<DiagnoseViewModel> alive = weak_from_this().lock();
    const std::shared_ptr<DiagnoseEngine> engine = engine_;
    if (!engine->undoRecord()) co_return;
    const UpgradeUndoRecord record = *engine->undoRecord();
    const AppLocalizations& l = AppLocalizations::current();
    DiagnoseAsk question;
    question.title = l.text("dgsUndoTitle");
    question.confirmLabel = l.text("dgsUndo");
    question.body = undoConfirmLines(l, record, engine->undoLeavesLockout()).join(QLatin1Char('\n'));
    question.confirmKey = QStringLiteral("undo-confirm");
    if (!ask) co_return;
    const bool yes = co_await ask(std::move(question));
    if (!yes) co_return;
    co_await engine->undoLastUpgrade(record);
}

} // namespace qm
