/*
 * Runs SSH sessions for coroutine callers: login, SFTP, commands, shells and port forwards. Each
 * blocking step on a session goes through onWorker, which runs it on a pool thread under the
 * state's lock and brings its value or exception back to the awaiting coroutine. A shell or a
 * forward then lives on the session's own pump thread until it ends or stopPump is set. Running
 * steps share ownership of the state, so a session object can be destroyed while a worker is still
 * busy. logIn must come first, as the later steps need a connected session.
 */
#include "core/services/ssh/ssh_session.h"

#include <QCoroFuture>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include "core/services/ssh/ssh_library.h"

#include <QHostAddress>
#include <QPointer>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace qm::detail {

// The libssh handles and descriptors of one session, shared by the SshSession and the steps
// running on workers; whoever drops the last reference closes them. The pump thread has only a raw
// pointer, which is why closeNow joins it before anything is freed.
struct SshState {
    ssh_session session = nullptr;
    sftp_session sftp = nullptr;
    // The SHA-256 fingerprint of the server's key, set during the login just before the pin is
    // compared; empty until then.
    QString hostKey;
    // Held by a worker step for its whole run, so close() can tell with tryLock whether one is
    // busy.
    QMutex lock;
    // The socket handed in (the session's own copy is libssh's); shut down to abort.
    std::atomic<int> socket{-1};
    // A forwarded channel and the thread that bridges it to a local socket.
    std::thread pump;
    // Read by the pump loops once a turn. Their polls last at most 50 ms, so an idle loop notices
    // a stop within about that time.
    std::atomic<bool> stopPump{false};
    // What the UI queues for a shell: bytes to write and new sizes.
    QMutex shellLock;
    // Appended to by writeShell and swapped out whole by the shell's thread.
    QByteArray shellInput;
    // Holds the newest size only: two resizes between turns send one change.
    std::optional<std::pair<int, int>> shellSize;
    std::atomic<int> wake{-1}; // an eventfd that wakes the shell's thread
    // The number of live bridges, published by the forwarding thread for openForwards() to read.
    std::atomic<int> forwards{0};
    // Set under `lock` once the session closes: a step queued behind busy
    // workers then never starts (its socket's number may name another
    // connection by then).
    bool closed = false;

    ~SshState() { closeNow(); }

    // Takes no lock, so it works while a blocked step holds it. libssh's duplicate refers to the
    // same connection, so the shutdown reaches it too and the step's pending read or write ends.
    // The descriptor itself stays open until closeNow. Without a socket handed in, this does
    // nothing.
    void abort() {
        const int fd = socket.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

    // Can run twice, from close() and again from the destructor: handles are set to null and
    // descriptors to -1, so the second run finds nothing to free. The order matters: the pump uses
    // the session and must end first, and SFTP is freed before the session it runs on.
    void closeNow() {
        stopPump = true;
        // A thread cannot join itself, so the join is skipped when the pump thread is the one
        // closing.
        if (pump.joinable() && pump.get_id() != std::this_thread::get_id()) pump.join();
        QMutexLocker guard(&lock);
        closed = true;
        if (sftp) {
            sshLib().sftp_free(sftp);
            sftp = nullptr;
        }
        if (session) {
            if (sshLib().ssh_is_connected(session)) sshLib().ssh_disconnect(session);
            sshLib().ssh_free(session);
            session = nullptr;
        }
        // The exchange takes the number out before it is closed, so a later abort() or closeNow()
        // cannot hit a descriptor that has been reused meanwhile.
        const int fd = socket.exchange(-1);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        const int w = wake.exchange(-1);
        if (w >= 0) ::close(w);
    }

    // Adds 1 to the eventfd, which ends the shell thread's poll at once. Before a shell is open
    // the descriptor is -1 and nothing is written; what was queued then waits for the thread's
    // first turn.
    void wakeShell() {
        const int w = wake.load();
        if (w < 0) return;
        const quint64 one = 1;
        // The result can be ignored: a full counter means a wake is already pending, and the
        // poll's timeout picks the input up anyway.
        [[maybe_unused]] const ssize_t n = ::write(w, &one, sizeof one);
    }

    QString error() const {
        return session ? QString::fromUtf8(sshLib().ssh_get_error(session)) : QStringLiteral("not connected");
    }

    // Starts SFTP on first use and reuses it afterwards. A failed init frees the half-made handle
    // and leaves null, so a later call starts afresh.
    sftp_session sftpNow() {
        if (!session) throw SshException(QStringLiteral("SSH session is closed"));
        if (!sftp) {
            sftp = sshLib().sftp_new(session);
            if (!sftp) throw SshException(QStringLiteral("SFTP could not start: ") + error());
            if (sshLib().sftp_init(sftp) != SSH_OK) {
                const QString e = error();
                sshLib().sftp_free(sftp);
                sftp = nullptr;
                throw SshException(QStringLiteral("SFTP could not start: ") + e);
            }
        }
        return sftp;
    }

    QString sftpError(const QString& what) {
        return what + QStringLiteral(": ") + error() +
               QStringLiteral(" (SFTP error %1)").arg(sftp ? sshLib().sftp_get_error(sftp) : -1);
    }

    // Carries the status as a number beside the text, so a caller can tell one SFTP error from
    // another without parsing the message.
    [[noreturn]] void throwSftp(const QString& what) {
        const int status = sftp ? sshLib().sftp_get_error(sftp) : -1;
        throw SftpStatusException(sftpError(what), status);
    }
};

} // namespace qm::detail

namespace qm::ssh_session_detail {
namespace {

using detail::SshState;

// A step's value or failure, carried back from the worker as it is.
template <typename T>
struct StepOutcome {
    // A void step uses bool here, because std::optional<void> cannot exist; the value is then not
    // read.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

// Runs a blocking step on a worker and hands its value (or failure) back.
template <typename F>
auto onWorker(std::shared_ptr<SshState> state, F step) -> QCoro::Task<decltype(step(*state))> {
    using T = decltype(step(*state));
    // The task holds its own copies of the state pointer and the step, so both outlive an awaiting
    // coroutine that is destroyed before the step ends.
    QFuture<StepOutcome<T>> future = QtConcurrent::run([state, step]() mutable {
        StepOutcome<T> out;
        QMutexLocker guard(&state->lock);
        try {
            if (state->closed) throw SshException(QStringLiteral("SSH session is closed"));
            if constexpr (std::is_void_v<T>) {
                step(*state);
                out.value = true;
            } else {
                out.value = step(*state);
            }
        } catch (...) {
            // Kept as an exception_ptr so that its type survives: a SshHostKeyMismatch thrown on
            // the worker can be caught as one by the coroutine's caller.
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

// Connects, compares the server's key with the pin and only then authenticates, so a server with a
// different key gets neither password nor signature. With an empty pin any key is accepted and
// left in hostKey for the caller to record. When this throws, the libssh session stays in the
// state and closeNow frees it.
void connectAndLogIn(SshState& s, const SshEndpoint& e) {
    s.session = sshLib().ssh_new();
    if (!s.session) throw SshException(QStringLiteral("SSH session could not be made"));
    const QByteArray host = e.host.toUtf8();
    const QByteArray user = e.user.toUtf8();
    // ssh_options_set takes untyped pointers, so each variable must have the type libssh reads:
    // int for the port, bool for the config switch, long for the timeout in seconds.
    int port = e.port;
    int nodelay = 1;
    // Keeps the ssh config files of the user and the system from changing the settings made here.
    bool processConfig = false;
    long timeout = 15;
    sshLib().ssh_options_set(s.session, SSH_OPTIONS_HOST, host.constData());
    sshLib().ssh_options_set(s.session, SSH_OPTIONS_PORT, &port);
    sshLib().ssh_options_set(s.session, SSH_OPTIONS_USER, user.constData());
    sshLib().ssh_options_set(s.session, SSH_OPTIONS_NODELAY, &nodelay);
    sshLib().ssh_options_set(s.session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    sshLib().ssh_options_set(s.session, SSH_OPTIONS_TIMEOUT, &timeout);
    // No known-hosts files of the user: the pin decides.
    sshLib().ssh_options_set(s.session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    sshLib().ssh_options_set(s.session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (e.socket >= 0) {
        // libssh closes the descriptor it is given; the session keeps its own.
        int fd = ::dup(e.socket);
        if (fd < 0)
            throw SshException(QStringLiteral("SSH connect failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
        sshLib().ssh_options_set(s.session, SSH_OPTIONS_FD, &fd);
    }
    if (sshLib().ssh_connect(s.session) != SSH_OK)
        throw SshException(QStringLiteral("SSH connect failed: ") + s.error());

    ssh_key key = nullptr;
    if (sshLib().ssh_get_server_publickey(s.session, &key) != SSH_OK)
        throw SshException(QStringLiteral("no host key: ") + s.error());
    unsigned char* hash = nullptr;
    size_t hlen = 0;
    const int rc = sshLib().ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen);
    // Only the hash is needed from here on, so the key is freed before the result is checked, on
    // success and failure alike.
    sshLib().ssh_key_free(key);
    if (rc != 0) throw SshException(QStringLiteral("host key unreadable"));
    char* fp = sshLib().ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
    sshLib().ssh_clean_pubkey_hash(&hash);
    // Text of the form SHA256:<base64>. The pin is compared with it as a plain string, so it must
    // be kept in the same form.
    s.hostKey = QString::fromLatin1(fp);
    sshLib().ssh_string_free_char(fp);
    if (!e.pinnedHostKey.isEmpty() && e.pinnedHostKey != s.hostKey)
        throw SshHostKeyMismatch(QStringLiteral("The router's SSH host key has changed (") + s.hostKey +
                                     QStringLiteral("), so the app did not log in."),
                                 e.pinnedHostKey, s.hostKey);

    int auth = SSH_AUTH_DENIED;
    // A private key, when given, is the only method tried; the password is no fallback for it.
    if (!e.privateKeyPem.isEmpty()) {
        ssh_key priv = nullptr;
        const QByteArray pem = e.privateKeyPem.toUtf8();
        if (sshLib().ssh_pki_import_privkey_base64(pem.constData(), nullptr, nullptr, nullptr, &priv) != SSH_OK)
            throw SshException(QStringLiteral("The SSH private key could not be read."));
        auth = sshLib().ssh_userauth_publickey(s.session, nullptr, priv);
        sshLib().ssh_key_free(priv);
    } else {
        const QByteArray pw = e.password.toUtf8();
        auth = sshLib().ssh_userauth_password(s.session, nullptr, pw.constData());
    }
    // A partial success, where the server asks for a further method, counts as refused too.
    if (auth != SSH_AUTH_SUCCESS) throw SshException(QStringLiteral("SSH login refused: ") + s.error());
}

// Writes as much of `pending` as the channel's window takes now, so a write
// never waits for the peer (and drops nothing when it would); the rest stays
// for the next turn. False when the channel failed.
bool writeWhatFits(ssh_channel ch, QByteArray& pending) {
    // With 100 bytes pending and a window of 60, the first turn writes 60; the next finds no room
    // and returns true with 40 bytes left.
    while (!pending.isEmpty()) {
        const uint32_t room = sshLib().ssh_channel_window_size(ch);
        if (room == 0) return true;
        const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(pending.size()));
        const int w = sshLib().ssh_channel_write(ch, pending.constData(), n);
        if (w == SSH_ERROR) return false;
        if (w <= 0) return true;
        pending.remove(0, w);
    }
    return true;
}

// Moves bytes between a forwarded channel and the far end of a socket pair
// until either side ends or the session stops it.
void pumpLoop(SshState* s, ssh_channel ch, int far) {
    ::fcntl(far, F_SETFL, ::fcntl(far, F_GETFL) | O_NONBLOCK);
    const int sshFd = sshLib().ssh_get_fd(s->session);
    QByteArray toLocal;
    QByteArray toChannel;
    char buf[32768];
    bool localOpen = true;
    bool localEnded = false;
    while (!s->stopPump && localOpen) {
        const int avail = sshLib().ssh_channel_poll(ch, 0);
        // The channel's end counts only once its bytes have been passed on; leaving earlier would
        // cut off the tail of a reply.
        if (avail == SSH_ERROR || (avail == SSH_EOF && toLocal.isEmpty())) break;
        // Stops reading once 1 MiB waits for the local side, so a slow reader there cannot make
        // the buffer grow without limit.
        if (avail > 0 && toLocal.size() < 1024 * 1024) {
            const int n = sshLib().ssh_channel_read(ch, buf, std::min<int>(avail, sizeof buf), 0);
            if (n == SSH_ERROR) break;
            if (n > 0) toLocal.append(buf, n);
        }
        if (!writeWhatFits(ch, toChannel)) break;
        // The local side has finished, but the loop runs on until the channel has taken its last
        // bytes.
        if (localEnded && toChannel.isEmpty()) break;
        while (!toLocal.isEmpty()) {
            // Without MSG_NOSIGNAL, a send to a closed peer would raise SIGPIPE, which ends the
            // process by default.
            const ssize_t w = ::send(far, toLocal.constData(), static_cast<size_t>(toLocal.size()), MSG_NOSIGNAL);
            if (w > 0) {
                toLocal.remove(0, w);
                continue;
            }
            // A full socket buffer is no failure: the rest stays in toLocal and waits for POLLOUT.
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            localOpen = false;
            break;
        }
        // libssh may already hold more bytes in its own buffer, and a poll of the socket would not
        // show those, so the channel is asked again first.
        if (avail > 0) continue;
        // The far side is read again once what it sent has gone out.
        const bool readFar = toChannel.isEmpty() && !localEnded;
        // POLLOUT is asked for only while bytes wait: an idle socket is nearly always writable,
        // and the poll would return at once on each turn.
        pollfd fds[2] = {{far, static_cast<short>((readFar ? POLLIN : 0) | (toLocal.isEmpty() ? 0 : POLLOUT)), 0},
                         {sshFd, POLLIN, 0}};
        if (::poll(fds, 2, 50) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::recv(far, buf, sizeof buf, 0);
            if (n > 0) {
                toChannel.append(buf, n);
                if (!writeWhatFits(ch, toChannel)) break;
            } else if (n == 0) {
                localEnded = true;
            } else if (errno != EAGAIN && errno != EINTR) {
                localOpen = false;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            localOpen = false;
        }
    }
    // The loop owns the channel and this end of the socket pair and releases both here; the other
    // end belongs to the caller of forward().
    sshLib().ssh_channel_send_eof(ch);
    sshLib().ssh_channel_close(ch);
    sshLib().ssh_channel_free(ch);
    ::shutdown(far, SHUT_RDWR);
    ::close(far);
}

// Frees the channel and fails with what failed and the session's error.
[[noreturn]] void failChannel(SshState& s, ssh_channel ch, const QString& what) {
    // Read before the channel is freed, because it is the session's latest error and a further
    // libssh call may replace it.
    const QString e = s.error();
    sshLib().ssh_channel_free(ch);
    throw SshException(what + QStringLiteral(": ") + e);
}

// A session channel, opened.
ssh_channel openSessionChannel(SshState& s) {
    if (!s.session) throw SshException(QStringLiteral("SSH session is closed"));
    ssh_channel ch = sshLib().ssh_channel_new(s.session);
    if (!ch) throw SshException(QStringLiteral("SSH channel: ") + s.error());
    if (sshLib().ssh_channel_open_session(ch) != SSH_OK) failChannel(s, ch, QStringLiteral("SSH channel"));
    return ch;
}

// Moves a shell's bytes until it ends or the session stops it: output to the
// hooks' context, queued input and sizes to the channel.
void shellLoop(SshState* s, ssh_channel ch, SshShellHooks hooks) {
    QPointer<QObject> context(hooks.context);
    // The hooks belong to another thread's objects, so they run there as queued calls. Once the
    // context is gone nothing is posted, and Qt drops the calls still queued for it.
    const auto post = [&context](std::function<void()> fn) {
        if (context) QMetaObject::invokeMethod(context.data(), std::move(fn), Qt::QueuedConnection);
    };
    const int sshFd = sshLib().ssh_get_fd(s->session);
    char buf[32768];
    // Typed and pasted bytes the channel's window has not taken yet.
    QByteArray pendingInput;
    while (!s->stopPump) {
        QByteArray input;
        std::optional<std::pair<int, int>> size;
        {
            QMutexLocker guard(&s->shellLock);
            // Taken under the lock but used after it is released, so a slow channel call does not
            // hold up writeShell or resizeShell.
            input.swap(s->shellInput);
            size.swap(s->shellSize);
        }
        if (size) sshLib().ssh_channel_change_pty_size(ch, size->first, size->second);
        // New input goes behind what the window has not taken yet, which keeps the bytes in the
        // order they were typed.
        pendingInput += input;
        if (!writeWhatFits(ch, pendingInput)) break;
        bool failed = false;
        bool any = false;
        // Stream 0 is standard output and stream 1 standard error; both go to the same hook.
        for (int stream = 0; stream < 2; ++stream) {
            const int n = sshLib().ssh_channel_read_nonblocking(ch, buf, sizeof buf, stream);
            if (n == SSH_ERROR) failed = true;
            if (n > 0) {
                any = true;
                // A copy, since the hook runs later, when buf may hold other bytes.
                const QByteArray bytes(buf, n);
                if (hooks.output) post([out = hooks.output, bytes] { out(bytes); });
            }
        }
        if (failed) break;
        // Reading goes on until neither stream has more. The end of the channel is tested only
        // after that, so the last output before the shell exits is still delivered.
        if (any) continue;
        if (sshLib().ssh_channel_is_closed(ch) || sshLib().ssh_channel_is_eof(ch)) break;
        const int wake = s->wake.load();
        // The SSH socket wakes the loop for output and the eventfd for queued input. If no eventfd
        // could be made, poll ignores the -1 and the 50 ms timeout does its work.
        pollfd fds[2] = {{sshFd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, 50) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            // The read resets the counter, without which the next polls would return at once. Five
            // wakes in a row give one read of 5, and the next swap collects the input of them all.
            quint64 count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
        }
    }
    sshLib().ssh_channel_close(ch);
    sshLib().ssh_channel_free(ch);
    // Posted last and so delivered after the output, as queued calls to one object keep their
    // order.
    if (hooks.ended) post(hooks.ended);
}

// Asks for the terminal before the shell, because the shell is started with the terminal the
// channel has at that moment. A refusal of either frees the channel and throws.
void openShellChannel(SshState& s, const QString& term, int columns, int rows, SshShellHooks hooks) {
    // Assigning to a std::thread that is still joinable ends the process. The thread stays
    // joinable after its loop has ended, so a session carries one shell or served forward in its
    // lifetime.
    if (s.pump.joinable()) throw SshException(QStringLiteral("SSH session already carries a channel"));
    ssh_channel ch = openSessionChannel(s);
    const auto fail = [&](const QString& what) { failChannel(s, ch, what); };
    const QByteArray t = term.toUtf8();
    if (sshLib().ssh_channel_request_pty_size(ch, t.constData(), columns, rows) != SSH_OK)
        fail(QStringLiteral("SSH terminal refused"));
    if (sshLib().ssh_channel_request_shell(ch) != SSH_OK) fail(QStringLiteral("SSH shell refused"));
    // Made before the thread starts, so that its first poll already includes it. Being
    // non-blocking, it cannot stall the thread that queues the input.
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    SshState* raw = &s;
    s.pump = std::thread([raw, ch, hooks] { shellLoop(raw, ch, hooks); });
}

// Asks the server to connect to host:port. The loopback address and localPort only tell the server
// where the connection came from; nothing is opened locally.
ssh_channel openForwardChannel(SshState& s, const QString& host, quint16 port, quint16 localPort) {
    ssh_channel ch = sshLib().ssh_channel_new(s.session);
    if (!ch) throw SshException(QStringLiteral("SSH channel: ") + s.error());
    const QByteArray h = host.toUtf8();
    if (sshLib().ssh_channel_open_forward(ch, h.constData(), port, "127.0.0.1", localPort) != SSH_OK) {
        const QString e = s.error();
        sshLib().ssh_channel_free(ch);
        throw SshException(QStringLiteral("SSH tunnel to ") + host + QStringLiteral(":%1 refused: ").arg(port) + e);
    }
    return ch;
}

int listenLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The port of a forward just dropped is taken again at once, past its
    // connections' TIME_WAIT (a port another listener holds stays refused).
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// After a bind to port 0 only the kernel knows the number. The address starts zeroed, so a failed
// query gives 0.
quint16 portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// One accepted connection and its channel.
struct Bridge {
    // -1 marks a closed bridge, which forwardLoop then removes from its list.
    int local = -1;
    ssh_channel channel = nullptr;
    // Read from the channel, not yet taken by the local socket.
    QByteArray toLocal;
    // Read from the local side, not yet taken by the channel's window.
    QByteArray toChannel;
    // The local side has sent its end; the bridge stays until toChannel is empty.
    bool localEnded = false;
};

// Resets both handles, so a second call does nothing.
void closeBridge(Bridge& b) {
    if (b.channel) {
        sshLib().ssh_channel_send_eof(b.channel);
        sshLib().ssh_channel_close(b.channel);
        sshLib().ssh_channel_free(b.channel);
        b.channel = nullptr;
    }
    if (b.local >= 0) {
        ::shutdown(b.local, SHUT_RDWR);
        ::close(b.local);
        b.local = -1;
    }
}

// Whether the session's connection has ended.
bool sessionEnded(ssh_session session) {
    if (!sshLib().ssh_is_connected(session)) return true;
    return (sshLib().ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// Accepts on the listener and carries each connection over a channel of its
// own, until the session ends or is stopped.
void forwardLoop(SshState* s, int listener, QString host, quint16 port, SshShellHooks hooks) {
    QPointer<QObject> context(hooks.context);
    const int sshFd = sshLib().ssh_get_fd(s->session);
    const quint16 localPort = portOf(listener);
    std::vector<Bridge> bridges;
    char buf[32768];
    bool ended = false;
    while (!s->stopPump && !ended) {
        std::vector<pollfd> fds;
        // Entry 0 is the listener and entry 1 the SSH socket, so bridge i is found at i + 2.
        fds.push_back({listener, POLLIN, 0});
        fds.push_back({sshFd, POLLIN, 0});
        // A local socket is read only while toChannel is empty, so a full channel window slows its
        // sender down and does not pile up bytes here.
        for (const Bridge& b : bridges)
            fds.push_back({b.local,
                           static_cast<short>(
                               (b.toLocal.size() < 1024 * 1024 && b.toChannel.isEmpty() && !b.localEnded ? POLLIN : 0) |
                               (b.toLocal.isEmpty() ? 0 : POLLOUT)),
                           0});
        if (::poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) break;
        // Takes one connection a turn; others wait in the listen queue until the next.
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                try {
                    Bridge b;
                    b.local = fd;
                    b.channel = openForwardChannel(*s, host, port, localPort);
                    int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    bridges.push_back(b);
                    s->forwards = static_cast<int>(bridges.size());
                } catch (const SshException&) {
                    // This connection only: the next one is tried afresh.
                    ::close(fd);
                    if (sessionEnded(s->session)) ended = true;
                }
            }
        }
        for (size_t i = 0; i < bridges.size(); ++i) {
            Bridge& b = bridges[i];
            // A bridge accepted in this turn was not part of the poll. With two older bridges fds
            // has 4 entries, and the new one, i = 2, would need fds[4], so it gets no events until
            // the next turn.
            const short ev = fds.size() > i + 2 ? fds[i + 2].revents : 0;
            bool done = false;
            if (ev & POLLIN) {
                const ssize_t n = ::recv(b.local, buf, sizeof buf, 0);
                if (n > 0)
                    b.toChannel.append(buf, n);
                else if (n == 0)
                    b.localEnded = true;
                else if (errno != EAGAIN && errno != EINTR)
                    done = true;
            } else if (ev & (POLLHUP | POLLERR)) {
                done = true;
            }
            // Tried for each open bridge on each turn, whatever the poll said: packets of the
            // channels share one socket, and libssh may have buffered bytes for this one while it
            // was reading another.
            while (!done && b.toLocal.size() < 1024 * 1024) {
                const int n = sshLib().ssh_channel_read_nonblocking(b.channel, buf, sizeof buf, 0);
                if (n == SSH_ERROR) {
                    done = true;
                    break;
                }
                if (n <= 0) break;
                b.toLocal.append(buf, n);
            }
            if (!done && !writeWhatFits(b.channel, b.toChannel)) done = true;
            if (b.localEnded && b.toChannel.isEmpty()) done = true;
            // Runs even when the bridge is already done, so bytes received before a channel failed
            // still get a chance to reach the local side.
            while (!b.toLocal.isEmpty() && b.local >= 0) {
                const ssize_t w =
                    ::send(b.local, b.toLocal.constData(), static_cast<size_t>(b.toLocal.size()), MSG_NOSIGNAL);
                if (w > 0) {
                    b.toLocal.remove(0, w);
                    continue;
                }
                if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
                done = true;
                break;
            }
            // The channel's end closes the bridge only after its last bytes have been handed to
            // the local socket.
            if (!done && b.toLocal.isEmpty() &&
                (sshLib().ssh_channel_is_eof(b.channel) || sshLib().ssh_channel_is_closed(b.channel)))
                done = true;
            if (done) b.toLocal.clear();
            if (done) closeBridge(b);
        }
        // Removed after the loop, since removing inside it would shift the indexes that tie a
        // bridge to its poll entry.
        std::erase_if(bridges, [](const Bridge& b) { return b.local < 0; });
        s->forwards = static_cast<int>(bridges.size());
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            // Packets of no bridge (or the connection's end) are read here.
            sshLib().ssh_execute_message_callbacks(s->session);
            char peek = 0;
            // Peeks, so the byte stays for libssh. A result of 0 means the peer has closed the
            // connection, while EAGAIN only means that nothing is waiting.
            const ssize_t n = ::recv(sshFd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
        }
        if (sessionEnded(s->session)) ended = true;
    }
    // The channels are freed on this thread, and closeNow joins it before it frees the session
    // they belong to.
    for (Bridge& b : bridges) closeBridge(b);
    s->forwards = 0;
    ::close(listener);
    // Reports only a connection that ended by itself; a deliberate close sets stopPump and stays
    // silent.
    if (ended && !s->stopPump && context && hooks.ended)
        QMetaObject::invokeMethod(context.data(), hooks.ended, Qt::QueuedConnection);
}

// Opens one channel to host:port and returns one end of a socket pair, which the caller can use
// like a connected socket and has to close. The pump thread carries bytes between the other end
// and the channel.
int openForward(SshState& s, const QString& host, quint16 port) {
    if (!s.session) throw SshException(QStringLiteral("SSH session is closed"));
    ssh_channel ch = sshLib().ssh_channel_new(s.session);
    if (!ch) throw SshException(QStringLiteral("SSH channel: ") + s.error());
    const QByteArray h = host.toUtf8();
    if (sshLib().ssh_channel_open_forward(ch, h.constData(), port, "127.0.0.1", 0) != SSH_OK) {
        const QString e = s.error();
        sshLib().ssh_channel_free(ch);
        throw SshException(QStringLiteral("SSH tunnel to ") + host + QStringLiteral(" refused: ") + e);
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        sshLib().ssh_channel_free(ch);
        throw SshException(QStringLiteral("SSH tunnel: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    SshState* raw = &s;
    const int far = pair[1];
    s.pump = std::thread([raw, ch, far] { pumpLoop(raw, ch, far); });
    return pair[0];
}

// Connects in non-blocking mode, so `cancelled` is looked at about every 100 ms. The name lookup
// before it blocks and cannot be cancelled. Only the first address found is tried, and the socket
// is put back into blocking mode before it is returned.
int tcpConnect(const QString& host, quint16 port, const std::shared_ptr<std::atomic<bool>>& cancelled) {
    const auto failed = [](const QString& why) { return SshException(why); };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray h = host.toUtf8();
    const QByteArray p = QByteArray::number(port);
    const int rc = ::getaddrinfo(h.constData(), p.constData(), &hints, &found);
    if (rc != 0 || !found) throw failed(QString::fromLocal8Bit(::gai_strerror(rc)));
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::freeaddrinfo(found);
        throw failed(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int r = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    int err = r == 0 ? 0 : errno;
    if (r != 0 && err == EINPROGRESS) {
        // The answer if the loop runs out or is cancelled: up to 600 polls of 100 ms make about 60
        // s.
        err = ETIMEDOUT;
        for (int waited = 0; waited < 60000 && !*cancelled; waited += 100) {
            pollfd pf{fd, POLLOUT, 0};
            const int n = ::poll(&pf, 1, 100);
            if (n > 0) {
                // A writable socket only says that the attempt is over; SO_ERROR tells whether it
                // succeeded, with 0, or why it failed.
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                break;
            }
            if (n < 0 && errno != EINTR) {
                err = errno;
                break;
            }
        }
    }
    // Overrules a connect that succeeded at the same moment, so the descriptor is closed here and
    // not handed to a caller who gave up.
    if (*cancelled) err = ETIMEDOUT;
    if (err != 0) {
        ::close(fd);
        throw failed(QString::fromLocal8Bit(std::strerror(err)));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace
} // namespace qm::ssh_session_detail

namespace qm {

using namespace ssh_session_detail;

SshSession::SshSession(std::shared_ptr<detail::SshState> state) : s_(std::move(state)) {}

// Does not wait for a step that is still running: close() aborts it, and the worker's reference
// keeps the state alive until it returns.
SshSession::~SshSession() { close(); }

const QString& SshSession::hostKey() const { return s_->hostKey; }

QCoro::Task<std::unique_ptr<SshSession>> SshSession::open(SshEndpoint endpoint) {
    std::unique_ptr<SshSession> session = create();
    co_await session->logIn(std::move(endpoint));
    co_return session;
}

// Makes a session that is not connected yet. A caller who holds it can abort() a login that hangs;
// with open() the object is out of reach until the login is over.
std::unique_ptr<SshSession> SshSession::create() {
    return std::unique_ptr<SshSession>(new SshSession(std::make_shared<detail::SshState>()));
}

QCoro::Task<> SshSession::logIn(SshEndpoint endpoint) {
    // Set before the worker starts, so abort() can reach a login in progress. From here on the
    // state owns the descriptor and closes it even when the login fails.
    if (endpoint.socket >= 0) s_->socket = endpoint.socket;
    const auto step = [endpoint](detail::SshState& s) { connectAndLogIn(s, endpoint); };
    co_await onWorker(s_, step);
}

// Runs without a session or its lock, as there is no state yet. The caller owns the returned
// descriptor until it passes it to logIn in the endpoint.
QCoro::Task<int> SshSession::connectSocket(QString host, quint16 port, std::shared_ptr<std::atomic<bool>> cancelled) {
    // A missing flag is replaced by one that stays false, so the code below can read it without a
    // null check.
    if (!cancelled) cancelled = std::make_shared<std::atomic<bool>>(false);
    QFuture<StepOutcome<int>> future = QtConcurrent::run([host, port, cancelled] {
        StepOutcome<int> out;
        try {
            out.value = tcpConnect(host, port, cancelled);
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    co_await qCoro(future).waitForFinished();
    StepOutcome<int> outcome = future.result();
    if (outcome.error) std::rethrow_exception(outcome.error);
    const int fd = *outcome.value;
    // Connected just as the caller gave up: nobody takes the socket.
    if (*cancelled) {
        ::close(fd);
        throw SshException(QString::fromLocal8Bit(std::strerror(ETIMEDOUT)));
    }
    co_return fd;
}

void SshSession::abort() {
    if (s_) s_->abort();
}

// Starts SFTP ahead of its first use, so a server that refuses it shows up here; the file methods
// would otherwise start it themselves.
QCoro::Task<> SshSession::startSftp() {
    const auto step = [](detail::SshState& s) { s.sftpNow(); };
    co_await onWorker(s_, step);
}

// No value means that the path does not exist, and other errors throw. A size of 0 may also mean
// that the server did not report one.
QCoro::Task<std::optional<qint64>> SshSession::statSize(QString path) {
    const auto step = [path](detail::SshState& s) -> std::optional<qint64> {
        sftp_session sftp = s.sftpNow();
        const QByteArray p = path.toUtf8();
        sftp_attributes a = sshLib().sftp_stat(sftp, p.constData());
        if (!a) {
            if (sshLib().sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE) return std::nullopt;
            s.throwSftp(QStringLiteral("SFTP stat ") + path);
        }
        const std::optional<qint64> size = (a->flags & SSH_FILEXFER_ATTR_SIZE)
                                               ? std::optional<qint64>(static_cast<qint64>(a->size))
                                               : std::optional<qint64>(0);
        sshLib().sftp_attributes_free(a);
        return size;
    };
    co_return co_await onWorker(s_, step);
}

QCoro::Task<int> SshSession::forward(QString host, quint16 port) {
    const auto step = [host, port](detail::SshState& s) { return openForward(s, host, port); };
    co_return co_await onWorker(s_, step);
}

// Collects the output whole, so the command has to end by itself; until then the session's lock is
// held and further steps wait. A non-zero exit status is returned in the result, not thrown.
QCoro::Task<SshExecResult> SshSession::exec(QString command) {
    const auto step = [command](detail::SshState& s) {
        ssh_channel ch = openSessionChannel(s);
        const auto fail = [&](const QString& what) { failChannel(s, ch, what); };
        const QByteArray cmd = command.toUtf8();
        if (sshLib().ssh_channel_request_exec(ch, cmd.constData()) != SSH_OK) fail(QStringLiteral("SSH exec"));
        SshExecResult r;
        char buf[8192];
        for (int stream = 0; stream < 2; ++stream) {
            for (;;) {
                const int n = sshLib().ssh_channel_read(ch, buf, sizeof buf, stream);
                if (n == SSH_ERROR) fail(QStringLiteral("SSH read"));
                if (n <= 0) break;
                (stream ? r.err : r.out).append(buf, n);
            }
        }
        sshLib().ssh_channel_send_eof(ch);
        // Asked for after both streams have ended, since the status comes when the command is
        // done; -1 means that none was received.
        r.exitStatus = sshLib().ssh_channel_get_exit_status(ch);
        sshLib().ssh_channel_close(ch);
        sshLib().ssh_channel_free(ch);
        return r;
    };
    co_return co_await onWorker(s_, step);
}

QCoro::Task<QStringList> SshSession::listDirectory(QString path) {
    const auto step = [path](detail::SshState& s) {
        sftp_session sftp = s.sftpNow();
        const QByteArray p = path.toUtf8();
        sftp_dir dir = sshLib().sftp_opendir(sftp, p.constData());
        if (!dir) s.throwSftp(QStringLiteral("SFTP list ") + path);
        QStringList names;
        while (sftp_attributes a = sshLib().sftp_readdir(sftp, dir)) {
            // Copied out, because the name is freed with its attributes below.
            const QString name = QString::fromUtf8(a->name);
            if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
            sshLib().sftp_attributes_free(a);
        }
        sshLib().sftp_closedir(dir);
        return names;
    };
    co_return co_await onWorker(s_, step);
}

QCoro::Task<> SshSession::makeDirectory(QString path) {
    const auto step = [path](detail::SshState& s) {
        const QByteArray p = path.toUtf8();
        // A directory that already exists is an error as well, thrown with its SFTP status for the
        // caller to judge.
        if (sshLib().sftp_mkdir(s.sftpNow(), p.constData(), 0755) != SSH_OK)
            s.throwSftp(QStringLiteral("SFTP mkdir ") + path);
    };
    co_await onWorker(s_, step);
}

QCoro::Task<> SshSession::removeFile(QString path) {
    const auto step = [path](detail::SshState& s) {
        const QByteArray p = path.toUtf8();
        if (sshLib().sftp_unlink(s.sftpNow(), p.constData()) != SSH_OK)
            s.throwSftp(QStringLiteral("SFTP remove ") + path);
    };
    co_await onWorker(s_, step);
}

// Empties or creates the file and then fills it piece by piece, so a failure midway leaves a
// partial file on the server.
QCoro::Task<> SshSession::upload(QString path, QByteArray bytes) {
    const auto step = [path, bytes](detail::SshState& s) {
        const QByteArray p = path.toUtf8();
        sftp_file f = sshLib().sftp_open(s.sftpNow(), p.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!f) s.throwSftp(QStringLiteral("SFTP open ") + path);
        qint64 at = 0;
        while (at < bytes.size()) {
            const qint64 n = std::min<qint64>(kWriteChunk, bytes.size() - at);
            // May write less than asked, so `at` moves by the bytes really written: if 600 of 1000
            // go out, the next turn starts at 600.
            const ssize_t w = sshLib().sftp_write(f, bytes.constData() + at, static_cast<size_t>(n));
            if (w <= 0) {
                sshLib().sftp_close(f);
                throw SshException(s.sftpError(QStringLiteral("SFTP write ") + path));
            }
            at += w;
        }
        // The close can still report a failure, so an upload counts as done only after it
        // succeeds.
        if (sshLib().sftp_close(f) != SSH_OK) throw SshException(s.sftpError(QStringLiteral("SFTP close ") + path));
    };
    co_await onWorker(s_, step);
}

QCoro::Task<QByteArray> SshSession::download(QString path) {
    const auto step = [path](detail::SshState& s) {
        const QByteArray p = path.toUtf8();
        sftp_file f = sshLib().sftp_open(s.sftpNow(), p.constData(), O_RDONLY, 0);
        if (!f) s.throwSftp(QStringLiteral("SFTP open ") + path);
        QByteArray out;
        char buf[32768];
        for (;;) {
            // A short read is not the end of the file; only 0 is. The contents are gathered in
            // memory until then.
            const ssize_t n = sshLib().sftp_read(f, buf, sizeof buf);
            if (n < 0) {
                sshLib().sftp_close(f);
                throw SshException(s.sftpError(QStringLiteral("SFTP read ") + path));
            }
            if (n == 0) break;
            out.append(buf, static_cast<qsizetype>(n));
        }
        sshLib().sftp_close(f);
        return out;
    };
    co_return co_await onWorker(s_, step);
}

// Returns once the shell has started; its output and its end arrive later through the hooks.
QCoro::Task<> SshSession::openShell(QString term, int columns, int rows, SshShellHooks hooks) {
    const auto step = [term, columns, rows, hooks](detail::SshState& s) {
        openShellChannel(s, term, columns, rows, hooks);
    };
    co_await onWorker(s_, step);
}

// Finds out whether the server can reach host:port by opening a channel and dropping it at once; a
// refusal is thrown. The origin port is 0, as no local connection stands behind it.
QCoro::Task<> SshSession::probeForward(QString host, quint16 port) {
    const auto step = [host, port](detail::SshState& s) {
        if (!s.session) throw SshException(QStringLiteral("SSH session is closed"));
        ssh_channel ch = openForwardChannel(s, host, port, 0);
        sshLib().ssh_channel_send_eof(ch);
        sshLib().ssh_channel_close(ch);
        sshLib().ssh_channel_free(ch);
    };
    co_await onWorker(s_, step);
}

// Returns the port actually bound, which callers must use in place of the preferred one: if 9000
// is asked for but taken, the system may choose 40123.
QCoro::Task<quint16> SshSession::serveForwards(QString host, quint16 port, quint16 preferredLocalPort,
                                               SshShellHooks ended) {
    const auto step = [host, port, preferredLocalPort, ended](detail::SshState& s) -> quint16 {
        if (!s.session) throw SshException(QStringLiteral("SSH session is closed"));
        if (s.pump.joinable()) throw SshException(QStringLiteral("SSH session already carries a channel"));
        int listener = listenLoopback(preferredLocalPort);
        if (listener < 0) listener = listenLoopback(0);
        if (listener < 0)
            throw SshException(QStringLiteral("No local port to listen on: ") +
                               QString::fromLocal8Bit(std::strerror(errno)));
        // Read before the thread starts, because from then on the thread owns the listener and may
        // close it.
        const quint16 bound = portOf(listener);
        SshState* raw = &s;
        s.pump = std::thread([raw, listener, host, port, ended] { forwardLoop(raw, listener, host, port, ended); });
        return bound;
    };
    co_return co_await onWorker(s_, step);
}

int SshSession::openForwards() const { return s_ ? s_->forwards.load() : 0; }

// Only queues the bytes, so the caller does not wait for the network; the shell's thread sends
// them.
void SshSession::writeShell(QByteArray bytes) {
    if (!s_ || bytes.isEmpty()) return;
    {
        QMutexLocker guard(&s_->shellLock);
        s_->shellInput.append(bytes);
    }
    // Comes after the queueing: woken earlier, the thread could find nothing and sleep through
    // another poll.
    s_->wakeShell();
}

void SshSession::resizeShell(int columns, int rows) {
    if (!s_) return;
    {
        QMutexLocker guard(&s_->shellLock);
        // Replaces a size that has not been sent yet.
        s_->shellSize = std::make_pair(columns, rows);
    }
    s_->wakeShell();
}

void SshSession::close() {
    if (!s_) return;
    // A step still running on a worker holds the state: stop it and let the
    // worker's last reference free the session.
    if (!s_->lock.tryLock()) {
        s_->abort();
        return;
    }
    // Set while the lock is still held, so a step that takes the lock between the unlock and
    // closeNow finds the session closed and does not start.
    s_->closed = true;
    // closeNow takes this lock itself, and a QMutex is not recursive, so keeping it here would
    // deadlock.
    s_->lock.unlock();
    s_->closeNow();
}

} // namespace qm
