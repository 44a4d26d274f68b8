#include "host/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qm::host {

SingleInstance::SingleInstance(QString folder, QString name) : folder_(std::move(folder)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    // The file stays: removing it would let a start that opened it just now
    // lock a file no later start can see.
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
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath())) return true; // still the only instance; just not reachable
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().contains("raise")) emit activationRequested();
                s->disconnectFromServer();
            });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

bool SingleInstance::signalFirst(int timeoutMs) {
    QLocalSocket s;
    s.connectToServer(socketPath());
    if (!s.waitForConnected(timeoutMs)) return false;
    s.write("raise\n");
    s.flush();
    if (s.bytesToWrite() > 0 && !s.waitForBytesWritten(timeoutMs)) return false;
    s.disconnectFromServer();
    return true;
}

} // namespace qm::host
