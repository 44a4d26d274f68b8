#pragma once

#include "core/services/router/router_endpoint.h"
#include "core/services/ssh/ssh_host_key_pin.h"
#include "core/utils/app_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class CredentialStore;
class SshSession;

// The steps of a theme upload, in the order they happen.
enum class ThemeUploadStep {
    loadingKeys,
    connecting,
    tunnelling,
    authenticating,
    preparing,
    compressing,
    creatingDirs,
    cleaning,
    uploadingHtml,
    uploadingLogo,
    uploadingBackground,
    uploadingAssets,
    verifying,
    activating,
    done,
};

// A failure of the theme session, upload or editor; its text is the message.
class ThemeUploadException : public AppException {
public:
    using AppException::AppException;
};

// One SSH and SFTP session to a router. Paths are relative to the router's file root.
class ThemeUploadTransport {
public:
    virtual ~ThemeUploadTransport() = default;
    // Runs one console command and waits for its end; a command the router
    // refuses (a failed exit or a console error) is a failure.
    virtual QCoro::Task<> run(QString command) = 0;
    virtual QCoro::Task<QByteArray> readFile(QString path) = 0;
    // Creates or truncates the file and writes the bytes.
    virtual QCoro::Task<> writeFile(QString path, QByteArray bytes) = 0;
    // The size, or none on any failure.
    virtual QCoro::Task<std::optional<qint64>> sizeOf(QString path) = 0;
    // The size, none when there is no such file; other failures propagate.
    virtual QCoro::Task<std::optional<qint64>> statOrNull(QString path) = 0;
    virtual QCoro::Task<QStringList> listRoot() = 0;
    virtual QCoro::Task<QStringList> listDir(QString path) = 0;
    virtual QCoro::Task<> mkdir(QString path) = 0;
    // Removes the file; every failure is ignored.
    virtual QCoro::Task<> remove(QString path) = 0;
    // Removes the file; a missing file is no failure, anything else is.
    virtual QCoro::Task<> removeOrThrow(QString path) = 0;
    // Closes the SFTP channel, the router's SSH client and then the relay's; returns at once.
    virtual void close() = 0;
};

// The relay's SSH account (deployment settings). The private key is a secret
// of the OS credential store, never a file of the program.
struct RelaySshAccount {
    QString host;
    quint16 port = 22;
    QString account;
    // The relay's host key as a SHA-256 fingerprint ("SHA256:..."); a relay
    // without one is not signed in to.
    QString hostKey;
    static constexpr const char* kPrivateKeyCredential = "relay_ssh_private_key";
};

// What `SshThemeTransport::connect` opens, from the router record.
struct ThemeTransportRequest {
    bool viaRelay = false;
    QString routerAddress;
    std::function<void(ThemeUploadStep)> onStep;
    QString password;
    std::optional<QString> tunnelAddress;
    QString user;
    RouterHostKeyPin pin;
};

// Seams of the session; null or empty members take the program's own.
struct ThemeTransportSeams {
    Clock* clock = nullptr;
    // Where a router address is reached (its SSH port).
    RouterAddressMap endpoints;
    std::function<RelaySshAccount()> relay;
    // The relay's private key text.
    std::function<QCoro::Task<QString>()> relayKey;
    CredentialStore* credentials = nullptr;
};

// Lets the owner of a relay session being opened stop it from elsewhere at
// once: its TCP connect, or its sign-in under way (UI thread only).
class SshOpening {
public:
    SshOpening();
    void cancel();
    bool cancelled() const { return cancelled_; }

private:
    friend class SshThemeTransport;
    bool cancelled_ = false;
    std::shared_ptr<std::atomic<bool>> connectCancelled_;
    SshSession* session_ = nullptr;
};

class SshThemeTransport final : public ThemeUploadTransport {
public:
    static constexpr std::chrono::seconds kConnectWait{10};
    static constexpr std::chrono::seconds kSignInWait{20};

    // A signed-in session with its SFTP channel open, or a failure (the
    // clients opened so far are closed first).
    static QCoro::Task<std::unique_ptr<SshThemeTransport>> connect(ThemeTransportRequest request,
                                                                   ThemeTransportSeams seams = {});
    // The relay leg alone: the relay's private key (from the seams or the
    // credential store, read at each call and cleaned), and a session signed
    // in to the relay's SSH account with it, its host key checked first.
    static QCoro::Task<QString> relayKey(ThemeTransportSeams seams);
    // `opening`, when given, can stop it under way (it then fails).
    static QCoro::Task<std::unique_ptr<SshSession>> openRelay(ThemeTransportSeams seams, QString key,
                                                              std::chrono::seconds signInWait = kSignInWait,
                                                              std::shared_ptr<SshOpening> opening = nullptr);
    // A transport over a router session that is already signed in.
    static std::unique_ptr<SshThemeTransport> over(std::unique_ptr<SshSession> router);
    // Where the relay leg goes: the tunnel address when there is one, else
    // the router address, cut at the first "/".
    static QString relayTarget(const QString& routerAddress, const std::optional<QString>& tunnelAddress);
    // Key text as the relay leg reads it: CR LF and CR become LF, trimmed.
    static QString cleanKeyText(const QString& text);

    ~SshThemeTransport() override;

    QCoro::Task<> run(QString command) override;
    QCoro::Task<QByteArray> readFile(QString path) override;
    QCoro::Task<> writeFile(QString path, QByteArray bytes) override;
    QCoro::Task<std::optional<qint64>> sizeOf(QString path) override;
    QCoro::Task<std::optional<qint64>> statOrNull(QString path) override;
    QCoro::Task<QStringList> listRoot() override;
    QCoro::Task<QStringList> listDir(QString path) override;
    QCoro::Task<> mkdir(QString path) override;
    QCoro::Task<> remove(QString path) override;
    QCoro::Task<> removeOrThrow(QString path) override;
    void close() override;

    // The clients still open: the router's SSH client and its SFTP channel,
    // and the relay's client when the session went through it.
    int openClients() const;
    // The router's host key as seen at the sign-in.
    QString routerHostKey() const;

private:
    SshThemeTransport(std::unique_ptr<SshSession> router, std::unique_ptr<SshSession> relay);
    std::unique_ptr<SshSession> router_;
    std::unique_ptr<SshSession> relay_;
};

} // namespace qm
