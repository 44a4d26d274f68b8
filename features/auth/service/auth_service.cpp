/*
 * Forwards account operations to the accounts of whichever cloud is installed at the time of the
 * call, keeping no account state here. Nothing is caught, so an exception from an awaited call
 * reaches whoever awaits the task.
 */
#include "features/auth/service/auth_service.h"

#include "platform/cloud/cloud.h"

namespace qm {

QCoro::Task<cloud::CloudUser> AuthService::login(QString email, QString password) {
    auto u = co_await cloud().accounts().signIn(std::move(email), std::move(password));
    co_return u;
}

QCoro::Task<cloud::CloudUser> AuthService::signUp(QString email, QString password) {
    auto u = co_await cloud().accounts().signUp(std::move(email), std::move(password));
    co_return u;
}

QCoro::Task<> AuthService::updateDisplayName(QString name) {
    co_await cloud().accounts().updateDisplayName(std::move(name));
}

QCoro::Task<> AuthService::sendPasswordResetEmail(QString email) {
    co_await cloud().accounts().sendPasswordResetEmail(std::move(email));
}

QCoro::Task<> AuthService::logout() { co_await cloud().accounts().signOut(); }

// Answers at once from the current user, unlike the tasks above, and gives nullopt when there is
// none.
std::optional<cloud::CloudUser> AuthService::restoreUser() const { return cloud().accounts().currentUser(); }

} // namespace qm
