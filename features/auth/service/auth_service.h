#pragma once

// The calls to the cloud authentication service of the app's cloud.

#include "platform/cloud/accounts.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace qm::cloud {
class Cloud;
}

namespace qm {

class AuthService {
public:
    // `cloud` gives the app's cloud as installed at the time of the call.
    explicit AuthService(std::function<cloud::Cloud&()> cloud) : cloud_(std::move(cloud)) {}
    virtual ~AuthService() = default;
    virtual QCoro::Task<cloud::CloudUser> login(QString email, QString password);
    virtual QCoro::Task<cloud::CloudUser> signUp(QString email, QString password);
    virtual QCoro::Task<> updateDisplayName(QString name);
    virtual QCoro::Task<> sendPasswordResetEmail(QString email);
    virtual QCoro::Task<> logout();
    // The account kept across runs, or none.
    virtual std::optional<cloud::CloudUser> restoreUser() const;

    // The cloud the calls go to, for the session's documents too.
    cloud::Cloud& cloud() const { return cloud_(); }
    const std::function<cloud::Cloud&()>& cloudSource() const { return cloud_; }

private:
    std::function<cloud::Cloud&()> cloud_;
};

} // namespace qm
