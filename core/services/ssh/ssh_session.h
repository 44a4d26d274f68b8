#pragma once

#include "core/utils/app_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace qm {

// An SSH or SFTP step failed.
class SshException : public AppException {
public:
    using AppException::AppException;
};

// The router's host key differs from the one pinned for it.
class SshHostKeyMismatch : public SshException {
public:
    using SshException::SshException;
};

// Where and how to log in.
struct SshEndpoint {
    QString host;
    quint16 port = 22;
    QString user;
    QString password;      // used when no private key is given
    QString privateKeyPem; // an OpenSSH or PEM private key
    // The host key's SHA-256 fingerprint ("SHA256:..."); empty: accept the key
    // offered and report it (pinning is then the caller's).
    QString pinnedHostKey;
};

struct SshExecResult {
    int exitStatus = -1;
    QByteArray out;
    QByteArray err;
};

namespace detail {
struct SshState;
}

// One SSH session with SFTP on libssh. Every blocking step runs on a worker
// thread, one at a time; the session is never used by two threads at once.
class SshSession {
public:
    static constexpr qint64 kWriteChunk = 64 * 1024;

    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Connects, checks the host key against the pin before authenticating, and logs in.
    static QCoro::Task<std::unique_ptr<SshSession>> open(SshEndpoint endpoint);

    // The host key's fingerprint as seen at connect.
    const QString& hostKey() const;

    QCoro::Task<SshExecResult> exec(QString command);
    // Names in a directory (without "." and "..").
    QCoro::Task<QStringList> listDirectory(QString path);
    QCoro::Task<> makeDirectory(QString path);
    QCoro::Task<> removeFile(QString path);
    // Creates or truncates the file and writes the bytes in chunks of at most 64 KiB.
    QCoro::Task<> upload(QString path, QByteArray bytes);
    QCoro::Task<QByteArray> download(QString path);

    void close();

private:
    explicit SshSession(std::shared_ptr<detail::SshState> state);
    std::shared_ptr<detail::SshState> s_;
};

} // namespace qm
