#include "core/services/ssh/ssh_session.h"

#include <QCoroFuture>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>

namespace qm::detail {

struct SshState {
    ssh_session session = nullptr;
    sftp_session sftp = nullptr;
    QString hostKey;
    QMutex lock;

    ~SshState() { closeNow(); }

    void closeNow() {
        QMutexLocker guard(&lock);
        if (sftp) {
            sftp_free(sftp);
            sftp = nullptr;
        }
        if (session) {
            if (ssh_is_connected(session)) ssh_disconnect(session);
            ssh_free(session);
            session = nullptr;
        }
    }

    QString error() const {
        return session ? QString::fromUtf8(ssh_get_error(session)) : QStringLiteral("not connected");
    }

    sftp_session sftpNow() {
        if (!session) throw SshException(QStringLiteral("SSH session is closed"));
        if (!sftp) {
            sftp = sftp_new(session);
            if (!sftp) throw SshException(QStringLiteral("SFTP could not start: ") + error());
            if (sftp_init(sftp) != SSH_OK) {
                const QString e = error();
                sftp_free(sftp);
                sftp = nullptr;
                throw SshException(QStringLiteral("SFTP could not start: ") + e);
            }
        }
        return sftp;
    }

    QString sftpError(const QString& what) {
        return what + QStringLiteral(": ") + error() +
               QStringLiteral(" (SFTP error %1)").arg(sftp ? sftp_get_error(sftp) : -1);
    }
};

} // namespace qm::detail

namespace qm::ssh_session_detail {
namespace {

using detail::SshState;

// A step's value or failure, carried back from the worker as it is.
template <typename T>
struct StepOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

// Runs a blocking step on a worker and hands its value (or failure) back.
template <typename F>
auto onWorker(std::shared_ptr<SshState> state, F step) -> QCoro::Task<decltype(step(*state))> {
    using T = decltype(step(*state));
    QFuture<StepOutcome<T>> future = QtConcurrent::run([state, step]() mutable {
        StepOutcome<T> out;
        QMutexLocker guard(&state->lock);
        try {
            if constexpr (std::is_void_v<T>) {
                step(*state);
                out.value = true;
            } else {
                out.value = step(*state);
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    co_await qCoro(future).waitForFinished();
    StepOutcome<T> outcome = future.result();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) {
        T value = std::move(*outcome.value);
        co_return value;
    }
}

void connectAndLogIn(SshState& s, const SshEndpoint& e) {
    s.session = ssh_new();
    if (!s.session) throw SshException(QStringLiteral("SSH session could not be made"));
    const QByteArray host = e.host.toUtf8();
    const QByteArray user = e.user.toUtf8();
    int port = e.port;
    int nodelay = 1;
    bool processConfig = false;
    long timeout = 15;
    ssh_options_set(s.session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s.session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s.session, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(s.session, SSH_OPTIONS_NODELAY, &nodelay);
    ssh_options_set(s.session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(s.session, SSH_OPTIONS_TIMEOUT, &timeout);
    // No known-hosts files of the user: the pin decides.
    ssh_options_set(s.session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s.session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(s.session) != SSH_OK) throw SshException(QStringLiteral("SSH connect failed: ") + s.error());

    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s.session, &key) != SSH_OK)
        throw SshException(QStringLiteral("no host key: ") + s.error());
    unsigned char* hash = nullptr;
    size_t hlen = 0;
    const int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen);
    ssh_key_free(key);
    if (rc != 0) throw SshException(QStringLiteral("host key unreadable"));
    char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
    ssh_clean_pubkey_hash(&hash);
    s.hostKey = QString::fromLatin1(fp);
    ssh_string_free_char(fp);
    if (!e.pinnedHostKey.isEmpty() && e.pinnedHostKey != s.hostKey)
        throw SshHostKeyMismatch(QStringLiteral("The router's SSH host key has changed (") + s.hostKey +
                                 QStringLiteral("), so the app did not log in."));

    int auth = SSH_AUTH_DENIED;
    if (!e.privateKeyPem.isEmpty()) {
        ssh_key priv = nullptr;
        const QByteArray pem = e.privateKeyPem.toUtf8();
        if (ssh_pki_import_privkey_base64(pem.constData(), nullptr, nullptr, nullptr, &priv) != SSH_OK)
            throw SshException(QStringLiteral("The SSH private key could not be read."));
        auth = ssh_userauth_publickey(s.session, nullptr, priv);
        ssh_key_free(priv);
    } else {
        const QByteArray pw = e.password.toUtf8();
        auth = ssh_userauth_password(s.session, nullptr, pw.constData());
    }
    if (auth != SSH_AUTH_SUCCESS) throw SshException(QStringLiteral("SSH login refused: ") + s.error());
}

} // namespace
} // namespace qm::ssh_session_detail

namespace qm {

using namespace ssh_session_detail;

SshSession::SshSession(std::shared_ptr<detail::SshState> state) : s_(std::move(state)) {}

SshSession::~SshSession() { close(); }

const QString& SshSession::hostKey() const { return s_->hostKey; }

QCoro::Task<std::unique_ptr<SshSession>> SshSession::open(SshEndpoint endpoint) {
    auto state = std::make_shared<detail::SshState>();
    const auto step = [endpoint](detail::SshState& s) { connectAndLogIn(s, endpoint); };
    co_await onWorker(state, step);
    co_return std::unique_ptr<SshSession>(new SshSession(state));
}

QCoro::Task<SshExecResult> SshSession::exec(QString command) {
    const auto step = [command](detail::SshState& s) {
        if (!s.session) throw SshException(QStringLiteral("SSH session is closed"));
        ssh_channel ch = ssh_channel_new(s.session);
        if (!ch) throw SshException(QStringLiteral("SSH channel: ") + s.error());
        const auto fail = [&](const QString& what) {
            const QString e = s.error();
            ssh_channel_free(ch);
            throw SshException(what + QStringLiteral(": ") + e);
        };
        if (ssh_channel_open_session(ch) != SSH_OK) fail(QStringLiteral("SSH channel"));
        const QByteArray cmd = command.toUtf8();
        if (ssh_channel_request_exec(ch, cmd.constData()) != SSH_OK) fail(QStringLiteral("SSH exec"));
        SshExecResult r;
        char buf[8192];
        for (int stream = 0; stream < 2; ++stream) {
            for (;;) {
                const int n = ssh_channel_read(ch, buf, sizeof buf, stream);
                if (n == SSH_ERROR) fail(QStringLiteral("SSH read"));
                if (n <= 0) break;
                (stream ? r.err : r.out).append(buf, n);
            }
        }
        ssh_channel_send_eof(ch);
        r.exitStatus = ssh_channel_get_exit_status(ch);
        ssh_channel_close(ch);
        ssh_channel_free(ch);
        return r;
    };
    co_return co_await onWorker(s_, step);
}

QCoro::Task<QStringList> SshSession::listDirectory(QString path) {
    const auto step = [path](detail::SshState& s) {
        sftp_session sftp = s.sftpNow();
        const QByteArray p = path.toUtf8();
        sftp_dir dir = sftp_opendir(sftp, p.constData());
        if (!dir) throw SshException(s.sftpError(QStringLiteral("SFTP list ") + path));
        QStringList names;
        while (sftp_attributes a = sftp_readdir(sftp, dir)) {
            const QString name = QString::fromUtf8(a->name);
            if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
            sftp_attributes_free(a);
        }
        sftp_closedir(dir);
        return names;
    };
    co_return co_await onWorker(s_, step);
}

QCoro::Task<> SshSession::makeDirectory(QString path) {
    const auto step = [path](detail::SshState& s) {
        const QByteArray p = path.toUtf8();
        if (sftp_mkdir(s.sftpNow(), p.constData(), 0755) != SSH_OK)
            throw SshException(s.sftpError(QStringLiteral("SFTP mkdir ") + path));
    };
    co_await onWorker(s_, step);
}

QCoro::Task<> SshSession::removeFile(QString path) {
    const auto step = [path](detail::SshState& s) {
        const QByteArray p = path.toUtf8();
        if (sftp_unlink(s.sftpNow(), p.constData()) != SSH_OK)
            throw SshException(s.sftpError(QStringLiteral("SFTP remove ") + path));
    };
    co_await onWorker(s_, step);
}

QCoro::Task<> SshSession::upload(QString path, QByteArray bytes) {
    const auto step = [path, bytes](detail::SshState& s) {
        const QByteArray p = path.toUtf8();
        sftp_file f = sftp_open(s.sftpNow(), p.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!f) throw SshException(s.sftpError(QStringLiteral("SFTP open ") + path));
        qint64 at = 0;
        while (at < bytes.size()) {
            const qint64 n = std::min<qint64>(kWriteChunk, bytes.size() - at);
            const ssize_t w = sftp_write(f, bytes.constData() + at, static_cast<size_t>(n));
            if (w <= 0) {
                sftp_close(f);
                throw SshException(s.sftpError(QStringLiteral("SFTP write ") + path));
            }
            at += w;
        }
        if (sftp_close(f) != SSH_OK) throw SshException(s.sftpError(QStringLiteral("SFTP close ") + path));
    };
    co_await onWorker(s_, step);
}

QCoro::Task<QByteArray> SshSession::download(QString path) {
    const auto step = [path](detail::SshState& s) {
        const QByteArray p = path.toUtf8();
        sftp_file f = sftp_open(s.sftpNow(), p.constData(), O_RDONLY, 0);
        if (!f) throw SshException(s.sftpError(QStringLiteral("SFTP open ") + path));
        QByteArray out;
        char buf[32768];
        for (;;) {
            const ssize_t n = sftp_read(f, buf, sizeof buf);
            if (n < 0) {
                sftp_close(f);
                throw SshException(s.sftpError(QStringLiteral("SFTP read ") + path));
            }
            if (n == 0) break;
            out.append(buf, static_cast<qsizetype>(n));
        }
        sftp_close(f);
        return out;
    };
    co_return co_await onWorker(s_, step);
}

void SshSession::close() {
    if (s_) s_->closeNow();
}

} // namespace qm
