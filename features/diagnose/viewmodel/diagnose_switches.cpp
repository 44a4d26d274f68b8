#include "features/diagnose/viewmodel/diagnose_switches.h"

#include "core/services/enrolment/router_flag_switches.h"
#include "l10n/app_localizations.h"

namespace qm {

DiagnoseSwitches::DiagnoseSwitches(RouterFlagSwitches& flags, std::shared_ptr<DiagnoseViewModel> model)
    : flags_(&flags), model_(std::move(model)) {}

bool DiagnoseSwitches::sharingBusy() const { return flags_ && flags_->sharingBusy(); }

bool DiagnoseSwitches::lockoutBusy() const { return flags_ && flags_->lockoutBusy(); }

QCoro::Task<std::optional<QString>> DiagnoseSwitches::setBlockRouterSharing(bool block, std::function<bool()> shown) {
    std::shared_ptr<DiagnoseViewModel> model = model_;
    QPointer<RouterFlagSwitches> flags = flags_;
    if (!flags) co_return std::nullopt;
    const bool ok = co_await flags->setBlockRouterSharing(block);
    if (!flags || (shown && !shown())) co_return std::nullopt;
    if (!ok && flags->sharingMessage()) co_return flags->sharingMessage();
    co_await model->runDiagnostics(false);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> DiagnoseSwitches::setLockoutEnabled(bool enabled, std::function<bool()> shown) {
    std::shared_ptr<DiagnoseViewModel> model = model_;
    if (!model->mayAdmin()) co_return DiagnoseViewModel::adminRefusal();
    QPointer<RouterFlagSwitches> flags = flags_;
    if (!flags) co_return std::nullopt;
    const bool ok = co_await flags->setLockoutEnabled(enabled);
    if (!flags || (shown && !shown())) co_return std::nullopt;
    const std::optional<QString> problem = flags->lockoutSwitchProblem(AppLocalizations::current());
    if (ok || !problem) {
        co_await model->runDiagnostics(false);
        co_return std::nullopt;
    }
    co_return problem;
}

} // namespace qm
