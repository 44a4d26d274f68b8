#include "features/auth/service/auth_service.h"

#include "platform/cloud/cloud.h"

namespace qm {

namespace {
cloud::Accounts& authAccounts() { return cloud::Cloud::instance().accounts(); }
} // namespace

QCoro::Task<cloud::CloudUser> AuthService::login(QString email, QString password) {
    auto u = co_await authAccounts().signIn(std::move(email), std::move(password));
    co_return u;
}

QCoro::Task<cloud::CloudUser> AuthService::signUp(QString email, QString password) {
    auto u = co_await authAccounts().signUp(std::move(email), std::move(password));
    co_return u;
}

QCoro::Task<> AuthService::updateDisplayName(QString name) {
    co_await authAccounts().updateDisplayName(std::move(name));
}

QCoro::Task<> AuthService::sendPasswordResetEmail(QString email) {
    co_await authAccounts().sendPasswordResetEmail(std::move(email));
}

QCoro::Task<> AuthService::logout() { co_await authAccounts().signOut(); }

std::optional<cloud::CloudUser> AuthService::restoreUser() const { return authAccounts().currentUser(); }

} // namespace qm
