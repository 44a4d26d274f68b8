#pragma once

// The router's SSH side on libssh: password login against the router's "/user"
// table (or the credentials set), exec lines run by the script interpreter, and
// SFTP (version 3) over the files "/file" lists ("flash" at the root when the
// router has that disk). Each connection runs on its own thread; everything
// that touches the router runs on the thread that owns the server.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qm::sim {

class SimRouter;

class SimSshServer : public QObject {
    Q_OBJECT
public:
    explicit SimSshServer(SimRouter& router, QObject* parent = nullptr);
    ~SimSshServer() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    // Stops taking connections (the open ones stay until dropped).
    void stopListening();
    quint16 port() const;
    QString errorString() const;

    // Logins are checked against these instead of the "/user" table.
    void setCredentials(QString user, QString password);
    // The host key's SHA-256 fingerprint ("SHA256:..."), as `ssh-keygen -l` shows it.
    QString hostKeyFingerprint() const;
    // The router offers a new host key from the next connection on (a reset, another box).
    void regenerateHostKey();

    // Closes every open connection.
    void dropAllConnections();
    int activeSessions() const;
    // Exec lines received, in order.
    QStringList execLines() const;

    // The console on a pseudo-terminal: the sizes asked for (at the request
    // and at each window change, columns then rows), the bytes typed, output
    // sent when a shell opens, and a shell the router refuses.
    QList<std::pair<int, int>> windowSizes() const;
    QByteArray shellBytes() const;
    void setShellGreeting(QByteArray bytes);
    void refuseShell(bool refused);

    // Faults of the SFTP side: a write to `path` that keeps only its first
    // `keep` bytes, a stat of `path` that the router refuses, a file the
    // router refuses to open for writing, a root that cannot be listed.
    void setShortWrite(QString path, qsizetype keep);
    void refuseStat(QString path);
    void refuseWrite(QString path);
    void setRootUnlistable(bool unlistable);

    // The SFTP name of a "/file" row's name and back: both without a leading "/".
    static QString normalPath(const QString& path);

    struct Connection;

private:
    friend struct Connection;
    void accept(qintptr fd);
    void loadHostKey();
    // Owner-thread work of the connections.
    bool loginAccepted(const QString& user, const QString& password) const;
    // Exit status and console text of one exec line.
    std::pair<int, QString> runLine(const QString& line);
    QByteArray sftpAnswer(Connection& connection, const QByteArray& packet);
    void recordWindow(int columns, int rows);

    SimRouter& router_;
    class Listener;
    Listener* listener_;
    std::optional<std::pair<QString, QString>> credentials_;
    QByteArray hostKeyPem_;
    QString fingerprint_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;
    QStringList execLines_;
    std::optional<std::pair<QString, qsizetype>> shortWrite_;
    QStringList refusedStats_;
    QStringList refusedWrites_;
    bool rootUnlistable_ = false;
    QList<std::pair<int, int>> windowSizes_;
    QByteArray shellBytes_;
    QByteArray shellGreeting_;
    std::atomic<bool> refuseShell_{false};
    std::atomic<bool> stopping_{false};
};

// A router with a "flash" disk: its files live below "flash/".
void addFlashDisk(SimRouter& router);
// The bytes of a file as SFTP serves them (empty when there is none).
QByteArray simFileBytes(SimRouter& router, const QString& path);

} // namespace qm::sim
