#pragma once

#include "core/utils/app_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <QObject>

#include <atomic>
#include <functional>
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
    SshHostKeyMismatch(QString message, QString kept, QString seen)
        : SshException(std::move(message)), kept_(std::move(kept)), seen_(std::move(seen)) {}
    // The pinned fingerprint and the one the server offered (empty when not known).
    const QString& kept() const noexcept { return kept_; }
    const QString& seen() const noexcept { return seen_; }

private:
    QString kept_;
    QString seen_;
};

// An SFTP request the server answered with a status (2: no such file).
class SftpStatusException : public SshException {
public:
    static constexpr int kNoSuchFile = 2;
    SftpStatusException(QString message, int status) : SshException(std::move(message)), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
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
    // A connected socket (from `connectSocket` or `forward`) the session takes
    // over; host and port then only name the server for the host-key check.
    int socket = -1;
};

struct SshExecResult {
    int exitStatus = -1;
    QByteArray out;
    QByteArray err;
};

// Where a shell's output and end go: run on the context's thread, dropped
// once the context is gone.
struct SshShellHooks {
    QObject* context = nullptr;
    std::function<void(QByteArray)> output; // standard output and error as they come
    std::function<void()> ended;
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
    // The same, made first so that `abort` can stop it from another wait.
    static std::unique_ptr<SshSession> create();
    QCoro::Task<> logIn(SshEndpoint endpoint);

    // A TCP connection to host:port; `cancelled`, when it turns true, gives up.
    // The socket belongs to the caller (or to the session it is handed to).
    static QCoro::Task<int> connectSocket(QString host, quint16 port, std::shared_ptr<std::atomic<bool>> cancelled);

    // Unblocks a step under way on another thread (its socket is shut down);
    // the session is unusable afterwards.
    void abort();

    // The host key's fingerprint as seen at connect.
    const QString& hostKey() const;

    QCoro::Task<SshExecResult> exec(QString command);
    // Opens the SFTP channel (later SFTP calls open it when this was not called).
    QCoro::Task<> startSftp();
    // The size of a path; none when the server says there is no such file.
    QCoro::Task<std::optional<qint64>> statSize(QString path);
    // A forwarded TCP channel (direct-tcpip) to host:port, bridged to a local
    // socket that a second session can run over. The session then carries
    // only that channel.
    QCoro::Task<int> forward(QString host, quint16 port);
    // Names in a directory (without "." and "..").
    QCoro::Task<QStringList> listDirectory(QString path);
    QCoro::Task<> makeDirectory(QString path);
    QCoro::Task<> removeFile(QString path);
    // Creates or truncates the file and writes the bytes in chunks of at most 64 KiB.
    QCoro::Task<> upload(QString path, QByteArray bytes);
    QCoro::Task<QByteArray> download(QString path);

    // A shell on a pseudo-terminal of that type and size. The session then
    // carries only that shell; its bytes move on a thread of their own.
    QCoro::Task<> openShell(QString term, int columns, int rows, SshShellHooks hooks);
    // Opens a forwarded channel (direct-tcpip) to host:port and closes it again.
    QCoro::Task<> probeForward(QString host, quint16 port);
    // Listens on 127.0.0.1 (the preferred port, or one the system picks when
    // that cannot be bound) and carries every connection accepted there over
    // a forwarded channel of its own to host:port. The session then carries
    // only these; the listener, its sockets and channels live on one thread of
    // their own. `ended` runs when the session's connection ends (not after
    // `close`). Gives the port listened on.
    QCoro::Task<quint16> serveForwards(QString host, quint16 port, quint16 preferredLocalPort, SshShellHooks ended);
    // Connections carried at the moment.
    int openForwards() const;

    // Bytes typed into the shell, and a new size of its terminal (both queued).
    void writeShell(QByteArray bytes);
    void resizeShell(int columns, int rows);

    void close();

private:
    explicit SshSession(std::shared_ptr<detail::SshState> state);
    std::shared_ptr<detail::SshState> s_;
};

} // namespace qm
