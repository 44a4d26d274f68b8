/*
 * Runs one password change at a time and keeps its outcome. submit() checks the entry through
 * inputProblem() first, so a refused entry emits its error text and leaves the previous result in
 * place. An accepted one clears both, raises busy and awaits the router view model.
 */
#include "features/router/viewmodel/router_password_change_view_model.h"

#include "features/router/viewmodel/router_view_model.h"
#include "l10n/app_localizations.h"

#include <QPointer>

namespace qm {

RouterPasswordChangeViewModel::RouterPasswordChangeViewModel(RouterViewModel& routers, QObject* parent)
    : QObject(parent), routers_(routers) {}

std::optional<QString> RouterPasswordChangeViewModel::inputProblem(const QString& newPassword,
                                                                   const QString& confirmation) {
    if (auto rule = validateRouterPassword(newPassword)) return rule;
    if (confirmation != newPassword) return AppLocalizations::current().text("rtrPasswordsDiffer");
    return std::nullopt;
}

QCoro::Task<> RouterPasswordChangeViewModel::submit(RouterModel router, QString newPassword, QString confirmation) {
    if (busy_) co_return;
    if (auto problem = inputProblem(newPassword, confirmation)) {
        inputError_ = *problem;
        emit inputErrorChanged(inputError_);
        co_return;
    }
    busy_ = true;
    inputError_.clear();
    result_.reset();
    emit busyChanged(true);
    emit inputErrorChanged(inputError_);
    QPointer<RouterPasswordChangeViewModel> self(this);
    RouterViewModel* routers = &routers_;
    const PasswordChangeResult result = co_await routers->changeRouterPassword(std::move(router), newPassword);
    // The object may be destroyed during the await, so members are touched only after this check.
    if (!self) co_return;
    busy_ = false;
    // Stored before the signals, so slots on busyChanged(false) and finished() already read the
    // new outcome.
    result_ = result;
    emit busyChanged(false);
    emit finished();
}

} // namespace qm
