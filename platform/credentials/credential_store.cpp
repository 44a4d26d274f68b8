#include "platform/credentials/credential_store.h"

#include "core/utils/app_exception.h"
#include "platform/credentials/credentials_log.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <qt6keychain/keychain.h>

namespace qm {

QCoro::Task<std::optional<QString>> InMemoryCredentialStore::read(QString key) {
    const auto it = values_.constFind(key);
    if (it == values_.constEnd()) co_return std::nullopt;
    co_return QString(*it);
}

QCoro::Task<> InMemoryCredentialStore::write(QString key, QString value) {
    values_.insert(key, value);
    co_return;
}

QCoro::Task<> InMemoryCredentialStore::remove(QString key) {
    values_.remove(key);
    co_return;
}

namespace {

bool noService(const QKeychain::Job& job) { return keychainServiceMissing(job.error(), job.errorString()); }

} // namespace

bool keychainServiceMissing(int keychainError, const QString& errorText) {
    const auto e = static_cast<QKeychain::Error>(keychainError);
    if (e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented) return true;
    if (e != QKeychain::OtherError) return false;
    // QtKeychain reports an absent D-Bus session or Secret Service as an
    // "other" error; only those words mean that nothing answers.
    static const char* const kMissing[] = {
        "org.freedesktop.DBus.Error.ServiceUnknown",
        "org.freedesktop.DBus.Error.NoServer",
        "org.freedesktop.DBus.Error.NotSupported",
        "org.freedesktop.DBus.Error.Spawn",
        "was not provided by any .service files",
        "Cannot autolaunch D-Bus",
        "Unable to autolaunch a dbus-daemon",
        "Could not connect to D-Bus",
        "Not connected to D-Bus server",
        "No D-Bus",
        "DBus is not running",
        "Secret Service is not running",
    };
    for (const char* m : kMissing) {
        if (errorText.contains(QLatin1String(m), Qt::CaseInsensitive)) return true;
    }
    return false;
}

bool credentialServiceReachable() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")))) return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY");
#else
    return true;
#endif
}

KeychainCredentialStore::KeychainCredentialStore(QString service) : service_(std::move(service)) {}

void KeychainCredentialStore::fallBack(const QString& why) {
    if (fallback_) return;
    fallback_ = std::make_unique<InMemoryCredentialStore>();
    qCWarning(lcCredentials).noquote() << "[Credentials] no credential service answered (" + why +
                                              "); secrets are kept in memory for this session only";
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key) {
    if (fallback_) co_return co_await fallback_->read(key);
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const auto err = job->error();
    if (err == QKeychain::NoError) co_return job->textData();
    if (err == QKeychain::EntryNotFound) co_return std::nullopt;
    if (noService(*job)) {
        fallBack(job->errorString());
        co_return co_await fallback_->read(key);
    }
    throw AppException(QStringLiteral("Credential store read failed: ") + job->errorString());
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value) {
    if (fallback_) {
        co_await fallback_->write(key, value);
        co_return;
    }
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const auto err = job->error();
    if (err == QKeychain::NoError) co_return;
    if (noService(*job)) {
        fallBack(job->errorString());
        co_await fallback_->write(key, value);
        co_return;
    }
    throw AppException(QStringLiteral("Credential store write failed: ") + job->errorString());
}

QCoro::Task<> KeychainCredentialStore::remove(QString key) {
    if (fallback_) {
        co_await fallback_->remove(key);
        co_return;
    }
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const auto err = job->error();
    if (err == QKeychain::NoError || err == QKeychain::EntryNotFound) co_return;
    if (noService(*job)) {
        fallBack(job->errorString());
        co_await fallback_->remove(key);
        co_return;
    }
    throw AppException(QStringLiteral("Credential store delete failed: ") + job->errorString());
}

} // namespace qm
