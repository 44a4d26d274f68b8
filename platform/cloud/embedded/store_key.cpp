#include "platform/cloud/embedded/store_key.h"

#include "core/utils/private_file.h"
#include "platform/cloud/embedded/aes_gcm.h"
#include "platform/cloud/cloud_log.h"
#include "platform/cloud/cloud_types.h"
#include "platform/credentials/credential_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QCoroSignal>
#include <QCoroTask>
#include <qt6keychain/keychain.h>

#include <unistd.h>

#include <utility>

namespace qm::cloud {

namespace store_key_detail {
namespace {

constexpr int kStoreKeyBytes = 32;
constexpr int kSealNonceBytes = aes_gcm::kNonceBytes;
constexpr int kSealTagBytes = aes_gcm::kTagBytes;
const QString kSealedPrefix = QStringLiteral("qmsealed1:");

QByteArray storeKeyRandomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return out;
}

[[noreturn]] void storeKeyFailure(const QString& what) { throw documentError(codes::kFailedPrecondition, what); }

QCoro::Task<KeychainResult> keychainCall(QString service, QString account, std::optional<QByteArray> write) {
    std::unique_ptr<QKeychain::Job> job;
    if (write) {
        auto* w = new QKeychain::WritePasswordJob(service);
        w->setBinaryData(*write);
        job.reset(w);
    } else {
        job.reset(new QKeychain::ReadPasswordJob(service));
    }
    job->setAutoDelete(false);
    job->setKey(account);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    KeychainResult out;
    const auto err = job->error();
    if (err == QKeychain::NoError) {
        out.answer = KeychainAnswer::Found;
        if (!write) out.data = static_cast<QKeychain::ReadPasswordJob*>(job.get())->binaryData();
    } else if (err == QKeychain::EntryNotFound) {
        out.answer = KeychainAnswer::Missing;
    } else if (keychainServiceMissing(static_cast<int>(err), job->errorString())) {
        out.answer = KeychainAnswer::NoService;
        out.why = job->errorString();
    } else {
        out.answer = KeychainAnswer::Refused;
        out.why = job->errorString();
    }
    co_return out;
}

QCoro::Task<KeychainResult> osKeychain(QString service, QString account, std::optional<QByteArray> write) {
    if (!write && !credentialServiceReachable()) {
        KeychainResult out;
        out.answer = KeychainAnswer::NoService;
        out.why = QStringLiteral("no D-Bus session bus");
        co_return out;
    }
    co_return co_await keychainCall(std::move(service), std::move(account), std::move(write));
}

} // namespace
} // namespace store_key_detail

using namespace store_key_detail;

KeychainCall osKeychainCall() { return &osKeychain; }

QByteArray FileStoreKey::key() {
    QFile f(path_);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            storeKeyFailure(QStringLiteral("Cannot read the cloud store's key file ") + path_);
        const QByteArray k = QByteArray::fromBase64(f.readAll().trimmed());
        if (k.size() != kStoreKeyBytes)
            storeKeyFailure(QStringLiteral("The cloud store's key file is damaged: ") + path_);
        return k;
    }
    qm::makePrivateFolder(QFileInfo(path_).absolutePath());
    const QByteArray k = storeKeyRandomBytes(kStoreKeyBytes);
    // A name of this process's own: another process making a key at the same
    // time must not truncate the file this one is about to put in place.
    const QString temp = path_ + QStringLiteral(".new.%1.%2")
                                     .arg(::getpid())
                                     .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    QFile::remove(temp);
    qm::makePrivateFile(temp);
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(k.toBase64() + '\n') < 0 || !out.flush()) {
        storeKeyFailure(QStringLiteral("Cannot write the cloud store's key file ") + path_);
    }
    ::fsync(out.handle());
    out.close();
    // Two processes may make a key at once: the first file in place wins.
    if (::link(QFile::encodeName(temp).constData(), QFile::encodeName(path_).constData()) != 0) {
        QFile::remove(temp);
        return key();
    }
    QFile::remove(temp);
    return k;
}

KeychainStoreKey::KeychainStoreKey(QString service, QString account, QString fallbackFile, KeychainCall keychain)
    : service_(std::move(service)), account_(std::move(account)), file_(std::move(fallbackFile)),
      keychain_(std::move(keychain)) {}

QByteArray KeychainStoreKey::key() {
    if (!cached_.isEmpty()) return cached_;
    QCoro::waitFor(fetch());
    if (!failure_.isEmpty()) storeKeyFailure(failure_);
    return cached_;
}

// Resumed when the fetch under way ends.
struct KeychainStoreKey::FetchWait {
    KeychainStoreKey* key;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { key->waiting_.push_back(h); }
    void await_resume() const noexcept {}
};

QCoro::Task<> KeychainStoreKey::fetch() {
    if (!cached_.isEmpty()) co_return;
    // Two fetches at once would each find no key and write one of their own.
    if (fetching_) {
        co_await FetchWait{this};
        co_return;
    }
    fetching_ = true;
    co_await fetchOnce();
    fetching_ = false;
    for (auto h : std::exchange(waiting_, {})) h.resume();
}

QCoro::Task<> KeychainStoreKey::fetchOnce() {
    // Failures are kept, not thrown: a waiting caller rethrows them.
    failure_.clear();
    try {
        // A key file from an earlier run without a credential store stays the key.
        if (QFileInfo::exists(file_.path())) {
            usedFile_ = true;
            cached_ = file_.key();
            co_return;
        }
        // Named first: the call's arguments end before the wait.
        auto reading = keychain_(service_, account_, std::nullopt);
        const KeychainResult read = co_await std::move(reading);
        QString why = read.why;
        if (read.answer == KeychainAnswer::Found) {
            const QByteArray k = QByteArray::fromBase64(read.data);
            if (k.size() != kStoreKeyBytes) {
                failure_ = QStringLiteral("The cloud store's key in the credential store is damaged");
            } else {
                cached_ = k;
            }
            co_return;
        }
        if (read.answer == KeychainAnswer::Missing) {
            const QByteArray k = storeKeyRandomBytes(kStoreKeyBytes);
            auto writing = keychain_(service_, account_, k.toBase64());
            const KeychainResult wrote = co_await std::move(writing);
            if (wrote.answer == KeychainAnswer::Found) {
                cached_ = k;
                co_return;
            }
            if (wrote.answer == KeychainAnswer::Refused) {
                failure_ = QStringLiteral("The credential store refused the cloud store's key: ") + wrote.why;
                co_return;
            }
            why = wrote.why;
        }
        if (read.answer == KeychainAnswer::Refused) {
            failure_ = QStringLiteral("The credential store refused the cloud store's key: ") + read.why;
            co_return;
        }
        qCWarning(lcCloud).noquote() << "[Cloud] no credential store answered (" + why +
                                            "); the cloud store's key is kept in"
                                     << file_.path() << "(readable by this user only)";
        usedFile_ = true;
        cached_ = file_.key();
    } catch (const std::exception& e) {
        failure_ = QString::fromUtf8(e.what());
    }
}

SecretBox::SecretBox(QByteArray key) : key_(std::move(key)) {
    keyId_ = QString::fromLatin1(QCryptographicHash::hash(key_, QCryptographicHash::Sha256).toHex().left(8));
}

bool SecretBox::looksSealed(const QString& text) { return text.startsWith(kSealedPrefix); }

QString SecretBox::seal(const QString& plain) const {
    const QByteArray nonce = storeKeyRandomBytes(kSealNonceBytes);
    const QByteArray out = aes_gcm::seal(aes_gcm::preferred(), key_, nonce, plain.toUtf8());
    return kSealedPrefix + keyId_ + QLatin1Char(':') + QString::fromLatin1((nonce + out).toBase64());
}

std::optional<QString> SecretBox::open(const QString& sealed) const {
    if (!looksSealed(sealed)) return std::nullopt;
    const QString rest = sealed.mid(kSealedPrefix.size());
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0 || rest.left(colon) != keyId_) return std::nullopt;
    const QByteArray blob = QByteArray::fromBase64(rest.mid(colon + 1).toLatin1());
    if (blob.size() < kSealNonceBytes + kSealTagBytes) return std::nullopt;
    const auto out = aes_gcm::open(aes_gcm::preferred(), key_, blob.left(kSealNonceBytes), blob.mid(kSealNonceBytes));
    if (!out) return std::nullopt;
    return QString::fromUtf8(*out);
}

} // namespace qm::cloud
