/*
 * Carries the API's TCP byte stream in one of two ways: through QTcpSocket, or through a raw
 * non-blocking descriptor on Unix. On the native path connectTo() resolves the name if it must,
 * tryNext() tries one address after another, and established() starts read notifications and
 * reports the connection. From then on the owner calls read() when the readable handler runs,
 * while bytes the kernel cannot take yet wait in pending_ for writable(). Handlers may destroy the
 * socket object, so deferred callbacks hold a copy of the alive_ flag, which shutdown() clears,
 * and check it before they touch a member.
 */
#include "core/routeros/api_socket.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <functional>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qm {

namespace api_socket_detail {
namespace {

// QTcpSocket, written at once (one send) rather than on the next loop pass.
class QtApiSocket final : public ApiSocket {
public:
    QtApiSocket(QObject* context, Handlers handlers) : h_(std::move(handlers)) {
        socket_ = new QTcpSocket(context);
        QTcpSocket* s = socket_;
        // The peer waits on TCP flow control rather than filling our memory.
        s->setReadBufferSize(2 * 1024 * 1024);
        // Low delay turns off Nagle's algorithm, so a short sentence is not held back to be merged
        // with later bytes.
        QObject::connect(s, &QTcpSocket::connected, s, [this, s] {
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            h_.connected();
        });
        QObject::connect(s, &QTcpSocket::readyRead, s, [this] { readable(); });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this] { closedSeen(); });
        // A close by the peer also arrives as an error; it goes to closedSeen() instead of the
        // failed handler, so that bytes already received can still be read.
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [this, s](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError) {
                closedSeen();
                return;
            }
            h_.failed(static_cast<int>(e), s->errorString());
        });
    }

    ~QtApiSocket() override { shutdown(); }

    // The order matters: the signals are cut before abort(), which could otherwise emit
    // disconnected and call back into this object. Clearing socket_ first makes a second call,
    // such as the destructor's, do nothing. The QTcpSocket goes by deleteLater() because this may
    // run inside one of its own signals.
    void shutdown() override {
        *alive_ = false;
        if (socket_) {
            QTcpSocket* s = socket_;
            socket_ = nullptr;
            s->disconnect();
            s->abort();
            s->deleteLater();
        }
    }

    void connectTo(const QString& host, quint16 port) override {
        if (socket_) socket_->connectToHost(host, port);
    }

    ReadResult read(char* into, qint64 max) override {
        ReadResult r;
        if (!socket_) {
            r.status = ReadResult::Status::closed;
            return r;
        }
        // Zero bytes or an error leaves the status at nothing unless the close has been seen and
        // the buffer is empty, so closed is reported only after the last byte was handed out.
        const qint64 n = socket_->read(into, max);
        if (n > 0) {
            r.status = ReadResult::Status::data;
            r.bytes = n;
        } else if (closed_ && socket_->bytesAvailable() == 0) {
            r.status = ReadResult::Status::closed;
        }
        return r;
    }

    bool write(QByteArrayView bytes, int& code, QString& text) override {
        if (!socket_) {
            code = QAbstractSocket::RemoteHostClosedError;
            text = QStringLiteral("The remote host closed the connection");
            return false;
        }
        if (socket_->write(bytes.data(), bytes.size()) != bytes.size()) {
            code = static_cast<int>(socket_->error());
            text = socket_->errorString();
            return false;
        }
        // write() only fills Qt's buffer; flush() passes as much as possible to the kernel now,
        // and Qt sends the rest later.
        socket_->flush();
        return true;
    }

private:
    // Qt signals readyRead only for new bytes: what one pass left behind is
    // offered again on the next pass.
    void readable() {
        // The handler may destroy this object, so the flag is copied to the stack first and tested
        // before any member is read.
        const auto alive = alive_;
        h_.readable();
        if (!*alive || !socket_ || posted_ || (socket_->bytesAvailable() == 0 && !closed_)) return;
        // At most one repeat is queued at a time. For example, if 700 KB are buffered and the
        // handler takes 512 KB, the remaining 188 KB raise no new signal and are offered by this
        // queued call.
        posted_ = true;
        QMetaObject::invokeMethod(
            socket_,
            [this, alive] {
                if (!*alive) return;
                posted_ = false;
                if (socket_->bytesAvailable() > 0 || closed_) readable();
            },
            Qt::QueuedConnection);
    }

    // Both the disconnected signal and the remote-close error lead here, in either order; closed_
    // lets only the first one through.
    void closedSeen() {
        if (closed_) return;
        closed_ = true;
        // What arrived before the close is read first; then read() says closed.
        readable();
    }

    Handlers h_;
    // Turns null by itself if the context deletes its child socket first, so shutdown() then has
    // nothing to touch.
    QPointer<QTcpSocket> socket_;
    bool closed_ = false;
    bool posted_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

#ifdef Q_OS_UNIX

// Qt's texts and codes for what the kernel says.
void describe(int err, int& code, QString& text) {
    switch (err) {
    case ECONNREFUSED:
        code = QAbstractSocket::ConnectionRefusedError;
        text = QStringLiteral("Connection refused");
        return;
    // EPIPE stands for a send on a closed connection, so both codes read as the peer having
    // closed.
    case ECONNRESET:
    case EPIPE:
        code = QAbstractSocket::RemoteHostClosedError;
        text = QStringLiteral("The remote host closed the connection");
        return;
    case ETIMEDOUT:
        code = QAbstractSocket::NetworkError;
        text = QStringLiteral("Connection timed out");
        return;
    case EHOSTUNREACH:
        code = QAbstractSocket::NetworkError;
        text = QStringLiteral("Host unreachable");
        return;
    case ENETUNREACH:
        code = QAbstractSocket::NetworkError;
        text = QStringLiteral("Network unreachable");
        return;
    case EACCES:
    case EPERM:
        code = QAbstractSocket::SocketAccessError;
        text = QStringLiteral("Permission denied");
        return;
    default:
        code = QAbstractSocket::UnknownSocketError;
        text = QString::fromLocal8Bit(std::strerror(err));
        return;
    }
}

// A socket notifier that calls its handler straight from its event, with no
// signal and slot in between: a reply's wake-up is the client's hot path.
class DirectNotifier final : public QSocketNotifier {
public:
    DirectNotifier(int fd, Type type, QObject* parent, std::function<void()> onActive)
        : QSocketNotifier(static_cast<qintptr>(fd), type, parent), onActive_(std::move(onActive)) {}
    // No call after this; the notifier itself goes on a later pass.
    void retire() {
        // Disabling stops new activations, while the flag stops an event that is already on its
        // way from reaching the handler.
        setEnabled(false);
        retired_ = true;
        deleteLater();
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::SockAct && e->type() != QEvent::SockClose) return QSocketNotifier::event(e);
        // The handler may retire this notifier; it stays alive until deleteLater runs.
        if (!retired_) onActive_();
        return true;
    }

private:
    std::function<void()> onActive_;
    bool retired_ = false;
};

// A non-blocking descriptor of our own: one send() per sentence, one recv()
// per wake-up, and no buffer of Qt's in between.
class NativeApiSocket final : public ApiSocket {
public:
    NativeApiSocket(QObject* context, Handlers handlers) : context_(context), h_(std::move(handlers)) {}

    ~NativeApiSocket() override { shutdown(); }

    void shutdown() override {
        *alive_ = false;
        // The id is -1 when no lookup is running. Aborting spares a useless answer, and the
        // cleared flag covers one that is delivered all the same.
        if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
        closeFd();
    }

    void connectTo(const QString& host, quint16 port) override {
        port_ = port;
        QHostAddress address;
        // A literal address needs no lookup and is tried at once, so the connected handler can run
        // before connectTo() returns if the kernel connects immediately.
        if (address.setAddress(host)) {
            candidates_ = {address};
            tryNext();
            return;
        }
        const auto alive = alive_;
        lookupId_ = QHostInfo::lookupHost(host, context_, [this, alive](const QHostInfo& info) {
            if (!*alive) return;
            lookupId_ = -1;
            for (const QHostAddress& a : info.addresses())
                if (a.protocol() == QAbstractSocket::IPv4Protocol || a.protocol() == QAbstractSocket::IPv6Protocol)
                    candidates_ << a;
            if (candidates_.isEmpty()) {
                h_.failed(QAbstractSocket::HostNotFoundError, QStringLiteral("Host not found"));
                return;
            }
            tryNext();
        });
    }

    ReadResult read(char* into, qint64 max) override {
        ReadResult r;
        if (fd_ < 0) {
            r.status = ReadResult::Status::closed;
            return r;
        }
        ssize_t n;
        do {
            // `max` must be above zero: recv() also returns 0 for a zero-length request, which
            // would be taken for the end of the stream.
            n = ::recv(fd_, into, static_cast<size_t>(max), 0);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            r.status = ReadResult::Status::data;
            r.bytes = n;
        } else if (n == 0) {
            r.status = ReadResult::Status::closed;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Nothing has arrived for now; the notifier fires again when something does.
            r.status = ReadResult::Status::nothing;
        } else if (errno == ECONNRESET) {
            // A reset counts as the end of the stream here, not as a failure with a code and text.
            r.status = ReadResult::Status::closed;
        } else {
            r.status = ReadResult::Status::failed;
            describe(errno, r.code, r.text);
        }
        return r;
    }

    bool write(QByteArrayView bytes, int& code, QString& text) override {
        if (fd_ < 0) {
            code = QAbstractSocket::RemoteHostClosedError;
            text = QStringLiteral("The remote host closed the connection");
            return false;
        }
        // Earlier bytes are still queued, so these must line up behind them; a direct send could
        // overtake them and mix up the stream.
        if (!pending_.isEmpty()) {
            pending_.append(bytes);
            return true;
        }
        qsizetype sent = 0;
        if (!sendSome(bytes, sent, code, text)) return false;
        if (sent < bytes.size()) {
            // Keeps a copy of the unsent tail, since the caller's buffer need not outlive this
            // call. If the kernel takes 600 of 1000 bytes, the last 400 wait here. The result is
            // still true, and a later failure comes through the failed handler.
            pending_ = bytes.sliced(sent).toByteArray();
            watchWrites(true);
        }
        return true;
    }

private:
    // Connects to the next address of the host; the last one's failure is the answer.
    void tryNext() {
        // The list must not be empty; connectTo() and connectFailed() both make sure of that
        // before calling.
        const QHostAddress address = candidates_.takeFirst();
        sockaddr_storage storage{};
        socklen_t length = 0;
        int family = AF_INET;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            family = AF_INET6;
            auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
            a6->sin6_family = AF_INET6;
            // Ports go in network byte order: 8728 is 0x2218 and is stored as the bytes 22 18 on
            // every host.
            a6->sin6_port = htons(port_);
            // Qt gives the IPv6 address as bytes already in network order, so it is copied as it
            // is, while the IPv4 address below is a host-order number and needs htonl().
            const Q_IPV6ADDR raw = address.toIPv6Address();
            std::memcpy(&a6->sin6_addr, &raw, sizeof raw);
            a6->sin6_scope_id = address.scopeId().toUInt();
            length = sizeof(sockaddr_in6);
        } else {
            auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
            a4->sin_family = AF_INET;
            a4->sin_port = htons(port_);
            a4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        }
        fd_ = ::socket(family, SOCK_STREAM, 0);
        if (fd_ < 0) return connectFailed(errno);
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
        // Where this option exists, it makes a send to a closed peer return an error instead of
        // raising SIGPIPE, which ends the process by default.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
        int r;
        do {
            r = ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return established();
        if (errno != EINPROGRESS) return connectFailed(errno);
        // The attempt goes on in the background; the descriptor turns writable when it is decided,
        // and writable() then fetches the result.
        connecting_ = true;
        watchWrites(true);
    }

    // Reported from the event loop, as Qt does, after the host's other addresses.
    void connectFailed(int err) {
        // The error was passed by value, so it survives whatever close() does to errno. Closing
        // also retires the notifiers, and the next address starts with a new descriptor.
        closeFd();
        const auto alive = alive_;
        QMetaObject::invokeMethod(
            context_,
            [this, alive, err] {
                if (!*alive) return;
                if (!candidates_.isEmpty()) {
                    tryNext();
                    return;
                }
                int code = 0;
                QString text;
                // Only the last error is told: if the first address refuses and the second times
                // out, the owner gets "Connection timed out".
                describe(err, code, text);
                h_.failed(code, text);
            },
            Qt::QueuedConnection);
    }

    void established() {
        connecting_ = false;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The notifier holds its own copy of the handler and outlives this object until the event
        // loop deletes it, so the handler can destroy the socket while it runs.
        readNotifier_ = new DirectNotifier(fd_, QSocketNotifier::Read, context_, h_.readable);
        // Comes last, because the handler may shut down or destroy this object.
        h_.connected();
    }

    void writable() {
        if (connecting_) {
            int err = 0;
            socklen_t len = sizeof err;
            // SO_ERROR holds the outcome of the background connect: 0 for success, otherwise an
            // errno value.
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == EINPROGRESS || err == EALREADY) return;
            // An idle connection is nearly always writable and would wake the loop again and
            // again. This must come before established(), whose handler may write and need the
            // watch switched on again.
            watchWrites(false);
            if (err != 0) return connectFailed(err);
            established();
            return;
        }
        int code = 0;
        QString text;
        qsizetype sent = 0;
        if (!sendSome(pending_, sent, code, text)) {
            // The queue and the watch are cleared before the handler runs, since this object may
            // be gone afterwards.
            pending_.clear();
            watchWrites(false);
            h_.failed(code, text);
            return;
        }
        pending_.remove(0, sent);
        if (pending_.isEmpty()) watchWrites(false);
    }

    // Sends until everything is out or the kernel's buffer is full. True with `sent` below the
    // size means the caller must keep the rest; false means the connection failed and `code` and
    // `text` are set.
    bool sendSome(QByteArrayView bytes, qsizetype& sent, int& code, QString& text) {
#ifdef MSG_NOSIGNAL
        // Asks for an error in place of SIGPIPE on each send, for platforms that have the flag.
        constexpr int kFlags = MSG_NOSIGNAL;
#else
        constexpr int kFlags = 0;
#endif
        sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, static_cast<size_t>(bytes.size() - sent), kFlags);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            describe(n < 0 ? errno : EPIPE, code, text);
            return false;
        }
        return true;
    }

    // The notifier is made on first use and then only switched on and off; switching off before
    // there is one does nothing.
    void watchWrites(bool on) {
        if (on && !writeNotifier_) {
            writeNotifier_ = new DirectNotifier(fd_, QSocketNotifier::Write, context_, [this] { writable(); });
        }
        if (writeNotifier_) writeNotifier_->setEnabled(on);
    }

    // Notifiers may be in their own event: they go later, the descriptor now.
    static void drop(DirectNotifier*& n) {
        if (!n) return;
        n->retire();
        n = nullptr;
    }

    void closeFd() {
        // Notifiers go before the descriptor, so none still watches a number that the system may
        // hand out again. With fd_ at -1 a repeated call is harmless.
        drop(readNotifier_);
        drop(writeNotifier_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        connecting_ = false;
    }

    // Parent of the notifiers and receiver of the queued calls; it has to outlive this object,
    // which keeps plain pointers to those notifiers.
    QObject* context_;
    Handlers h_;
    QList<QHostAddress> candidates_;
    quint16 port_ = 0;
    int fd_ = -1;
    int lookupId_ = -1;
    bool connecting_ = false;
    // Bytes that write() accepted but the kernel has not, in sending order; while there are some,
    // the write watch stays on.
    QByteArray pending_;
    DirectNotifier* readNotifier_ = nullptr;
    DirectNotifier* writeNotifier_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

#endif

} // namespace
} // namespace api_socket_detail

std::unique_ptr<ApiSocket> ApiSocket::create(Kind kind, QObject* context, Handlers handlers) {
#ifdef Q_OS_UNIX
    if (kind == Kind::native) return std::make_unique<api_socket_detail::NativeApiSocket>(context, std::move(handlers));
#else
    Q_UNUSED(kind);
#endif
    // Serves Kind::qt, and on platforms other than Unix a request for native as well.
    return std::make_unique<api_socket_detail::QtApiSocket>(context, std::move(handlers));
}

} // namespace qm
