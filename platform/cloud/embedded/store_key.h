#pragma once

// The key that seals the router secrets of the embedded cloud's file, and the
// sealing itself (AES-256-GCM). The key lives in the OS credential store; where
// no credential store answers, in a key file beside the store that only the
// user can read. It is never a key that exists for one run only: that would
// lose every sealed secret at exit.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm::cloud {

class StoreKeySource {
public:
    virtual ~StoreKeySource() = default;
    // 32 bytes, made on first use; throws CloudException when it cannot be had.
    virtual QByteArray key() = 0;
};

// A key file private to the user (0600), created when missing.
class FileStoreKey final : public StoreKeySource {
public:
    explicit FileStoreKey(QString path) : path_(std::move(path)) {}
    QByteArray key() override;
    const QString& path() const { return path_; }

private:
    QString path_;
};

// One answer of the credential store to a read or a write of the key.
enum class KeychainAnswer { Found, Missing, NoService, Refused };

struct KeychainResult {
    KeychainAnswer answer = KeychainAnswer::NoService;
    QByteArray data;
    QString why;
};

// Reads (service, account) from the credential store, or writes `write` there.
using KeychainCall =
    std::function<QCoro::Task<KeychainResult>(QString service, QString account, std::optional<QByteArray> write)>;

// The OS credential store. Without a session bus a read answers NoService at
// once rather than after a call that can only fail.
KeychainCall osKeychainCall();

// The credential store `keychain` under (service, account); the key file when
// no credential service answers, or when an earlier run had to use it.
class KeychainStoreKey final : public StoreKeySource {
public:
    KeychainStoreKey(QString service, QString account, QString fallbackFile, KeychainCall keychain = osKeychainCall());
    // The key fetched by fetch(), or fetched now in a local event loop.
    QByteArray key() override;
    // Fetches the key without blocking the caller's event loop; while one
    // fetch runs, another caller waits for its result. Once had, the key stays.
    QCoro::Task<> fetch();
    bool usedFallbackFile() const { return usedFile_; }

private:
    struct FetchWait;
    QCoro::Task<> fetchOnce();
    QString service_;
    QString account_;
    FileStoreKey file_;
    KeychainCall keychain_;
    bool usedFile_ = false;
    QByteArray cached_;
    QString failure_;
    bool fetching_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
};

// Seals texts with one key; the sealed form names the key it was made with.
class SecretBox {
public:
    explicit SecretBox(QByteArray key);
    QString seal(const QString& plain) const;
    // None when the text was sealed with another key or was tampered with.
    std::optional<QString> open(const QString& sealed) const;
    static bool looksSealed(const QString& text);

private:
    QByteArray key_;
    QString keyId_;
};

} // namespace qm::cloud
