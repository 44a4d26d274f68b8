#include "host/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace qm::host {

SingleInstance::SingleInstance(QString folder, QString name) : folder_(std::move(folder)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir;
}

QString SingleInstance::socketPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".sock")); }

QString SingleInstance::lockPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".lock")); }

bool SingleInstance::acquire() {
    QDir().mkpath(folder_);
    lock_ = std::make_unique<QLockFile>(lockPath());
    lock_->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return false;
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
