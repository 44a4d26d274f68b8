#pragma once

// The calls to the cloud authentication service of the process-wide cloud.

#include "platform/cloud/accounts.h"

#include <QCoroTask>

#include <optional>

namespace qm {

class AuthService {
public:
    virtual ~AuthService() = default;
    virtual QCoro::Task<cloud::CloudUser> login(QString email, QString password);
    virtual QCoro::Task<cloud::CloudUser> signUp(QString email, QString password);
    virtual QCoro::Task<> updateDisplayName(QString name);
    virtual QCoro::Task<> sendPasswordResetEmail(QString email);
    virtual QCoro::Task<> logout();
    // The account kept across runs, or none.
    virtual std::optional<cloud::CloudUser> restoreUser() const;
};

} // namespace qm
