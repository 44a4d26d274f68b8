#include "platform/cloud/embedded/embedded_accounts.h"

#include "platform/cloud/embedded/embedded_database.h"
#include "platform/cloud/embedded/password_hash.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>

namespace qm::cloud {

CloudException authError(const QString& code, const QString& detail) {
    return CloudException(QStringLiteral("firebase_auth"), code, detail);
}

namespace embedded_accounts_detail {

// Resumes the awaiting coroutine on a later turn of the event loop.
struct NextLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QTimer::singleShot(0, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace embedded_accounts_detail

namespace {

// The device keeps only the digest of its session token, never the token.
const QString kTokenKey = QStringLiteral("session_token_digest");

// Runs a blocking function on a worker thread and waits for it on the event loop.
// Work that is done before the wait begins still answers on a later turn of the
// loop, as the network service this stands in for always does.
QCoro::Task<bool> verifyOnWorker(QString password, QString stored) {
    QFuture<bool> future = QtConcurrent::run([password, stored] { return verifyPassword(password, stored); });
    co_await qCoro(future).waitForFinished();
    co_await embedded_accounts_detail::NextLoopTurn{};
    co_return future.result();
}

QCoro::Task<QString> hashOnWorker(QString password, int iterations) {
    QFuture<QString> future = QtConcurrent::run([password, iterations] { return hashPassword(password, iterations); });
    co_await qCoro(future).waitForFinished();
    co_await embedded_accounts_detail::NextLoopTurn{};
    co_return future.result();
}

QString normalEmail(const QString& email) { return email.trimmed().toLower(); }

void requireEmail(const QString& email) {
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (!re.match(email).hasMatch())
        throw authError(authcodes::kInvalidEmail, QStringLiteral("The email address is badly formatted."));
}

QString digestOf(const QString& token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex());
}

QString newToken() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

EmbeddedAccounts::EmbeddedAccounts(EmbeddedDatabase& db, Clock& clock, int passwordIterations, QObject* parent)
    : Accounts(parent), db_(db), clock_(clock), iterations_(passwordIterations) {
    restore();
}

void EmbeddedAccounts::restore() {
    auto q = db_.exec(QStringLiteral("SELECT value FROM device_state WHERE key = ?"), {kTokenKey});
    if (!q.next()) return;
    const QString digest = q.value(0).toString();
    auto s = db_.exec(
        QStringLiteral("SELECT a.uid, a.email, a.display_name FROM sessions s JOIN accounts a ON a.uid = s.uid "
                       "WHERE s.token_hash = ? AND a.disabled = 0"),
        {digest});
    if (!s.next()) {
        db_.exec(QStringLiteral("DELETE FROM device_state WHERE key = ?"), {kTokenKey});
        return;
    }
    current_ = CloudUser{s.value(0).toString(), s.value(1).toString(), s.value(2).toString()};
    digest_ = digest; // the token itself is known again only after a new one is issued
}

AuthContext EmbeddedAccounts::authContext() const {
    if (!current_) return {};
    return AuthContext{current_->uid, current_->email.toLower()};
}

std::optional<CloudUser> EmbeddedAccounts::accountByUid(const QString& uid) {
    auto q = db_.exec(QStringLiteral("SELECT uid, email, display_name FROM accounts WHERE uid = ?"), {uid});
    if (!q.next()) return std::nullopt;
    return CloudUser{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
}

std::optional<CloudUser> EmbeddedAccounts::accountByEmail(const QString& email) {
    auto q =
        db_.exec(QStringLiteral("SELECT uid, email, display_name FROM accounts WHERE email = ?"), {normalEmail(email)});
    if (!q.next()) return std::nullopt;
    return CloudUser{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
}

void EmbeddedAccounts::deleteAccount(const QString& uid) {
    EmbeddedDatabase::Tx tx(db_);
    db_.exec(QStringLiteral("DELETE FROM sessions WHERE uid = ?"), {uid});
    db_.exec(QStringLiteral("DELETE FROM accounts WHERE uid = ?"), {uid});
    tx.commit();
    madeBy_.remove(uid);
}

std::optional<QString> EmbeddedAccounts::madeBy(const QString& uid) const {
    const auto it = madeBy_.constFind(uid);
    if (it == madeBy_.constEnd()) return std::nullopt;
    return it.value();
}

void EmbeddedAccounts::startSession(const CloudUser& user) {
    EmbeddedDatabase::Tx tx(db_);
    if (!digest_.isEmpty()) db_.exec(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {digest_});
    const QString token = newToken();
    db_.exec(QStringLiteral("INSERT INTO sessions(token_hash, uid, created_ms) VALUES(?, ?, ?)"),
             {digestOf(token), user.uid, clock_.now().toMSecsSinceEpoch()});
    db_.exec(
        QStringLiteral(
            "INSERT INTO device_state(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
        {kTokenKey, digestOf(token)});
    tx.commit();
    token_ = token;
    digest_ = digestOf(token);
    current_ = user;
    emit userChanged();
}

QCoro::Task<CloudUser> EmbeddedAccounts::signIn(QString email, QString password) {
    const QString e = normalEmail(email);
    requireEmail(e);
    const qint64 now = clock_.monotonic().count();
    auto& fails = failures_[e];
    while (!fails.isEmpty() && now - fails.first() > kFailureWindowMs) fails.removeFirst();
    if (fails.size() >= kMaxFailedSignIns) {
        throw authError(
            authcodes::kTooManyRequests,
            QStringLiteral("Access to this account has been temporarily disabled due to many failed login attempts."));
    }
    auto q = db_.exec(
        QStringLiteral("SELECT uid, email, display_name, password_hash, disabled FROM accounts WHERE email = ?"), {e});
    const bool found = q.next();
    CloudUser user;
    QString stored;
    bool disabled = false;
    if (found) {
        user = CloudUser{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
        stored = q.value(3).toString();
        disabled = q.value(4).toInt() != 0;
    } else {
        // The same work as a real check, so an unknown address takes as long.
        stored =
            QStringLiteral("pbkdf2-sha256$%1$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")
                .arg(iterations_);
    }
    QPointer<EmbeddedAccounts> self(this);
    const bool ok = co_await verifyOnWorker(password, stored);
    if (!self) throw authError(authcodes::kNetworkRequestFailed, QStringLiteral("The accounts service was closed."));
    if (!found || !ok) {
        failures_[e].append(clock_.monotonic().count());
        throw authError(authcodes::kInvalidCredential,
                        QStringLiteral("The supplied auth credential is incorrect, malformed or has expired."));
    }
    if (disabled)
        throw authError(authcodes::kUserDisabled,
                        QStringLiteral("The user account has been disabled by an administrator."));
    failures_.remove(e);
    startSession(user);
    co_return user;
}

QCoro::Task<CloudUser> EmbeddedAccounts::create(QString email, QString password, bool signInAfter) {
    const QString e = normalEmail(email);
    requireEmail(e);
    if (password.size() < kMinPasswordLength) {
        throw authError(authcodes::kWeakPassword,
                        QStringLiteral("Password should be at least %1 characters").arg(kMinPasswordLength));
    }
    auto exists = db_.exec(QStringLiteral("SELECT 1 FROM accounts WHERE email = ?"), {e});
    if (exists.next()) {
        throw authError(authcodes::kEmailAlreadyInUse,
                        QStringLiteral("The email address is already in use by another account."));
    }
    const int iterations = iterations_;
    QPointer<EmbeddedAccounts> self(this);
    const QString hash = co_await hashOnWorker(password, iterations);
    if (!self) throw authError(authcodes::kNetworkRequestFailed, QStringLiteral("The accounts service was closed."));
    CloudUser user{paths::newId() + paths::newId().left(8), e, {}};
    auto again = db_.exec(QStringLiteral("SELECT 1 FROM accounts WHERE email = ?"), {e});
    if (again.next()) {
        throw authError(authcodes::kEmailAlreadyInUse,
                        QStringLiteral("The email address is already in use by another account."));
    }
    db_.exec(QStringLiteral("INSERT INTO accounts(uid, email, display_name, password_hash, created_ms) VALUES(?, ?, "
                            "COALESCE(?, ''), ?, ?)"),
             {user.uid, e, QString(), hash, clock_.now().toMSecsSinceEpoch()});
    if (signInAfter)
        startSession(user);
    else if (current_)
        madeBy_.insert(user.uid, current_->uid);
    co_return user;
}

QCoro::Task<CloudUser> EmbeddedAccounts::signUp(QString email, QString password) {
    return create(email, password, true);
}

QCoro::Task<CloudUser> EmbeddedAccounts::createAccount(QString email, QString password) {
    return create(email, password, false);
}

QCoro::Task<> EmbeddedAccounts::updateDisplayName(QString name) {
    if (!current_) throw authError(authcodes::kNoCurrentUser, QStringLiteral("No user is signed in."));
    db_.exec(QStringLiteral("UPDATE accounts SET display_name = COALESCE(?, '') WHERE uid = ?"), {name, current_->uid});
    current_->displayName = name;
    co_return;
}

QCoro::Task<> EmbeddedAccounts::sendPasswordResetEmail(QString email) {
    const QString e = normalEmail(email);
    requireEmail(e);
    // No mail service here: the request is recorded for the operator.
    db_.exec(QStringLiteral("INSERT INTO password_reset_requests(email, requested_ms) VALUES(?, ?)"),
             {e, clock_.now().toMSecsSinceEpoch()});
    co_return;
}

QCoro::Task<> EmbeddedAccounts::signOut() {
    {
        EmbeddedDatabase::Tx tx(db_);
        if (!digest_.isEmpty()) db_.exec(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {digest_});
        db_.exec(QStringLiteral("DELETE FROM device_state WHERE key = ?"), {kTokenKey});
        tx.commit();
    }
    const bool was = current_.has_value();
    token_.clear();
    digest_.clear();
    current_.reset();
    if (was) emit userChanged();
    co_return;
}

QCoro::Task<QString> EmbeddedAccounts::idToken() {
    if (!current_) throw authError(authcodes::kNoCurrentUser, QStringLiteral("No user is signed in."));
    if (token_.isEmpty()) {
        // A restored session: issue a new token in place of the old one.
        const QString token = newToken();
        EmbeddedDatabase::Tx tx(db_);
        db_.exec(QStringLiteral("UPDATE sessions SET token_hash = ? WHERE token_hash = ?"), {digestOf(token), digest_});
        db_.exec(QStringLiteral("UPDATE device_state SET value = ? WHERE key = ?"), {digestOf(token), kTokenKey});
        tx.commit();
        token_ = token;
        digest_ = digestOf(token);
    }
    co_return QString(token_); // a copy: co_return would move from the member
}

QCoro::Task<> EmbeddedAccounts::setPassword(QString uid, QString newPassword) {
    const int iterations = iterations_;
    QPointer<EmbeddedAccounts> self(this);
    const QString hash = co_await hashOnWorker(newPassword, iterations);
    if (!self) throw authError(authcodes::kNetworkRequestFailed, QStringLiteral("The accounts service was closed."));
    {
        EmbeddedDatabase::Tx tx(db_);
        db_.exec(QStringLiteral("UPDATE accounts SET password_hash = ? WHERE uid = ?"), {hash, uid});
        db_.exec(QStringLiteral("DELETE FROM sessions WHERE uid = ?"), {uid});
        if (current_ && current_->uid == uid)
            db_.exec(QStringLiteral("DELETE FROM device_state WHERE key = ?"), {kTokenKey});
        tx.commit();
    }
    if (current_ && current_->uid == uid) {
        current_.reset();
        token_.clear();
        digest_.clear();
        emit userChanged();
    }
}

} // namespace qm::cloud
