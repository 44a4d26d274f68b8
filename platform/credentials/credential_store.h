#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

// The user's protected credential storage.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// Whether a QtKeychain failure (its error code and text) says that no
// credential service answers at all, rather than that the service refused.
bool keychainServiceMissing(int keychainError, const QString& errorText);

// Whether a credential service could answer at all. On Linux and the other
// Unix desktops it is reached over the D-Bus session bus; with no bus address,
// no bus socket in the runtime folder and no X display to start a bus from,
// every call fails. Elsewhere the OS service is always there.
bool credentialServiceReachable();

// Secrets kept in memory for this process only.
class InMemoryCredentialStore final : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    int size() const { return static_cast<int>(values_.size()); }

private:
    QHash<QString, QString> values_;
};

// The OS credential store (Secret Service, Keychain, Credential Manager) through
// QtKeychain. When no service answers it keeps secrets in memory for the session
// and says so once in the log; it never writes them to a plain file. Any other
// failure of the service (refused, locked, denied) is thrown.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Quillmeade"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    bool usingMemoryFallback() const { return fallback_ != nullptr; }

private:
    void fallBack(const QString& why);
    QString service_;
    std::unique_ptr<InMemoryCredentialStore> fallback_;
};

} // namespace qm
