#include "host/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qm::host {

namespace {

// The address of the socket file at `path`; false when the path is too long for one.
bool socketAddress(const QByteArray& path, sockaddr_un* address) {
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address->sun_path) return false;
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

} // namespace

SingleInstance::SingleInstance(QString folder, QString name) : folder_(std::move(folder)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    // The file stays: removing it would let a start that opened it just now
    // lock a file no later start can see.
    if (listenFd_ >= 0) ::close(listenFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::defaultFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir;
}

QString SingleInstance::socketPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".sock")); }

QString SingleInstance::lockPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".lock")); }

bool SingleInstance::acquire() {
    QDir().mkpath(folder_);
    // A lock of the open file, not a lock file's contents: nothing is synced to
    // the disk before the window can show, and a crashed instance leaves no
    // stale lock behind.
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    // Who holds it, for a person looking at the folder.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto n = ::write(fd, pid.constData(), static_cast<size_t>(pid.size()));
    }
    listen();
    return true;
}

void SingleInstance::listen() {
    // A file left by an instance that ended without closing it.
    const QByteArray path = QFile::encodeName(socketPath());
    ::unlink(path.constData());
    sockaddr_un address{};
    if (!socketAddress(path, &address)) return; // still the only instance; just not reachable
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // The user's alone, from the moment it exists.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    auto* incoming = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(incoming, &QSocketNotifier::activated, this, [this] {
        int client;
        while ((client = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) serve(client);
    });
}

void SingleInstance::serve(int client) {
    auto* readable = new QSocketNotifier(client, QSocketNotifier::Read, this);
    auto received = std::make_shared<QByteArray>();
    connect(readable, &QSocketNotifier::activated, this, [this, readable, received, client] {
        char buffer[64];
        ssize_t n;
        while ((n = ::read(client, buffer, sizeof buffer)) > 0) received->append(buffer, n);
        const bool ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        const bool raise = received->contains("raise");
        if (!raise && !ended) return;
        readable->setEnabled(false);
        readable->deleteLater();
        ::close(client);
        if (raise) emit activationRequested();
    });
}

bool SingleInstance::signalFirst(int timeoutMs) {
    sockaddr_un address{};
    if (!socketAddress(QFile::encodeName(socketPath()), &address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    QDeadlineTimer deadline(timeoutMs);
    auto waitFor = [fd, &deadline](short events) {
        pollfd p{fd, events, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
        } while (rc < 0 && errno == EINTR);
        return rc > 0 && (p.revents & events) != 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
    };
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // A full queue: wait while the first takes the ones before.
    if (!ok && (errno == EAGAIN || errno == EINPROGRESS) && waitFor(POLLOUT)) {
        int error = 0;
        socklen_t length = sizeof error;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    static constexpr char kMessage[] = "raise\n";
    size_t sent = 0;
    while (ok && sent < sizeof kMessage - 1) {
        const ssize_t n = ::send(fd, kMessage + sent, sizeof kMessage - 1 - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            ok = waitFor(POLLOUT);
        else
            ok = false;
    }
    ::close(fd);
    return ok;
}

} // namespace qm::host
