#pragma once

// The operator's two cloud functions.

#include "core/utils/app_exception.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace qm::cloud {

// A refusal of a function: a short reason ("self", "not-plain-staff",
// "not-admin", "other-shop", "unauthenticated", "invalid-argument",
// "not-found", "resource-exhausted") and a text for the user.
class FunctionException : public AppException {
public:
    FunctionException(QString reason, QString message) : AppException(message), reason_(std::move(reason)) {}
    const QString& reason() const noexcept { return reason_; }

private:
    QString reason_;
};

// The tunnel network: routers get single addresses ("/32") in 10.0.0.0/21;
// 10.0.0.1 is the relay's.
inline constexpr quint32 kTunnelNetwork = (10u << 24);
inline constexpr int kTunnelPrefixLength = 21;

// An account found by its e-mail address.
struct AccountMatch {
    QString uid;
    QString name; // the account's display name; empty when it has none
};

class CloudFunctions : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CloudFunctions() override = default;

    // Sets the sign-in password of a plain staff member of the shop; only the
    // shop's owner or an admin may call it, never for their own account.
    virtual QCoro::Task<> setStaffPassword(QString shopId, QString uid, QString newPassword) = 0;

    // Gives the router document routers/{routerId} its tunnel address: writes
    // `allowed_ip` ("10.0.x.y/32") and `remote_ip` ("10.0.x.y") and returns the
    // prefix form. A router that already has one keeps it. The embedded cloud
    // also runs this by itself when a router document is created.
    virtual QCoro::Task<QString> assignTunnelAddress(QString routerId) = 0;

    // Whether an account with that e-mail address (trimmed, any case) exists,
    // with its uid: asked by an admin of the shop (else "not-admin") inviting
    // it. Nothing else about the account, or the shops it is in, is told.
    virtual QCoro::Task<std::optional<AccountMatch>> findAccountByEmail(QString shopId, QString email) = 0;

    // Removes the sign-in account of a staff member an admin of the shop has
    // just created and failed to add: only an account that this admin made and
    // that no shop lists and no member document names ("not-orphan" otherwise).
    virtual QCoro::Task<> deleteOrphanAccount(QString shopId, QString uid) = 0;
};

} // namespace qm::cloud
