#pragma once

// Accounts of the embedded cloud: e-mail addresses (lower case) with salted
// slow password hashes, and a session token that keeps the account signed in
// across runs (the store keeps the token and its digest, never a password).

#include "core/utils/clock.h"
#include "platform/cloud/accounts.h"

#include <QHash>

namespace qm::cloud {

class EmbeddedDatabase;

class EmbeddedAccounts final : public Accounts {
    Q_OBJECT
public:
    EmbeddedAccounts(EmbeddedDatabase& db, Clock& clock, int passwordIterations, QObject* parent = nullptr);

    std::optional<CloudUser> currentUser() const override { return current_; }
    QCoro::Task<CloudUser> signIn(QString email, QString password) override;
    QCoro::Task<CloudUser> signUp(QString email, QString password) override;
    QCoro::Task<CloudUser> createAccount(QString email, QString password) override;
    QCoro::Task<> updateDisplayName(QString name) override;
    QCoro::Task<> sendPasswordResetEmail(QString email) override;
    QCoro::Task<> signOut() override;
    QCoro::Task<QString> idToken() override;

    AuthContext authContext() const;
    std::optional<CloudUser> accountByUid(const QString& uid);
    std::optional<CloudUser> accountByEmail(const QString& email);
    // Removes an account and its sessions.
    void deleteAccount(const QString& uid);
    // The account signed in when this run made the account for someone else
    // (createAccount); none for an account that signed itself up or came from an earlier run.
    std::optional<QString> madeBy(const QString& uid) const;
    // Replaces the password of an account and ends its sessions (other devices
    // and this one, when it is that account).
    QCoro::Task<> setPassword(QString uid, QString newPassword);

    // Failed sign-ins of one address within this window count toward the limit.
    static constexpr int kMaxFailedSignIns = 10;
    static constexpr qint64 kFailureWindowMs = 5 * 60 * 1000;

private:
    QCoro::Task<CloudUser> create(QString email, QString password, bool signInAfter);
    void startSession(const CloudUser& user);
    void restore();

    EmbeddedDatabase& db_;
    Clock& clock_;
    int iterations_;
    std::optional<CloudUser> current_;
    QString token_;  // in memory only
    QString digest_; // what the store keeps
    QHash<QString, QList<qint64>> failures_;
    QHash<QString, QString> madeBy_; // uid -> the account that made it
};

} // namespace qm::cloud
