#pragma once

// Cloud accounts: e-mail and password sign-in, kept across runs.
//
// Failures are CloudException of the service "firebase_auth" with one of the
// codes below, e.g. "[firebase_auth/invalid-credential] The e-mail address or
// password is wrong."

#include "platform/cloud/cloud_types.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace qm::cloud {

namespace authcodes {
inline const QString kInvalidCredential = QStringLiteral("invalid-credential");
inline const QString kEmailAlreadyInUse = QStringLiteral("email-already-in-use");
inline const QString kNetworkRequestFailed = QStringLiteral("network-request-failed");
inline const QString kInvalidEmail = QStringLiteral("invalid-email");
inline const QString kWeakPassword = QStringLiteral("weak-password");
inline const QString kUserDisabled = QStringLiteral("user-disabled");
inline const QString kTooManyRequests = QStringLiteral("too-many-requests");
inline const QString kNoCurrentUser = QStringLiteral("no-current-user");
} // namespace authcodes

CloudException authError(const QString& code, const QString& detail);

struct CloudUser {
    QString uid;
    QString email;
    QString displayName; // empty when none was set
};

// Passwords shorter than this are refused with "weak-password".
inline constexpr int kMinPasswordLength = 6;

class Accounts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Accounts() override = default;

    // The signed-in account, or none. The account kept from the last run is
    // already restored when the backend has opened (no wait is needed).
    virtual std::optional<CloudUser> currentUser() const = 0;

    virtual QCoro::Task<CloudUser> signIn(QString email, QString password) = 0;
    // Creates the account and signs it in.
    virtual QCoro::Task<CloudUser> signUp(QString email, QString password) = 0;
    // Creates an account without touching the signed-in one (an admin adding staff).
    virtual QCoro::Task<CloudUser> createAccount(QString email, QString password) = 0;
    virtual QCoro::Task<> updateDisplayName(QString name) = 0;
    // Asks for a reset e-mail; an unknown address is no failure.
    virtual QCoro::Task<> sendPasswordResetEmail(QString email) = 0;
    virtual QCoro::Task<> signOut() = 0;
    // A token that proves the signed-in account to the cloud functions.
    virtual QCoro::Task<QString> idToken() = 0;

signals:
    // The signed-in account changed (sign-in, sign-up, sign-out).
    void userChanged();
};

} // namespace qm::cloud
