#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

#include <csignal>
#include <unistd.h>

namespace qm::test {

// A private OpenSSH server on a free loopback port: a fresh host key, key
// login for the current user, and sftp-server rooted in a scratch folder.
// Needs no root (as root it only makes sshd's privilege-separation folder).
class LocalSshd {
public:
    bool start(QString* error) {
        if (!dir_.isValid()) return fail(error, QStringLiteral("no temporary folder"));
        const QString d = dir_.path();
        QDir().mkpath(d + QStringLiteral("/root"));
        if (!keygen(d + QStringLiteral("/host_ed25519"), error) ||
            !keygen(d + QStringLiteral("/client_ed25519"), error))
            return false;
        QFile::copy(d + QStringLiteral("/client_ed25519.pub"), d + QStringLiteral("/authorized_keys"));
        if (::geteuid() == 0) QDir().mkpath(QStringLiteral("/run/sshd"));
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            QFile cfg(d + QStringLiteral("/sshd_config"));
            if (!cfg.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(error, QStringLiteral("no config"));
            cfg.write(
                QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host_ed25519\nPidFile %2/sshd.pid\n"
                               "AuthorizedKeysFile %2/authorized_keys\nStrictModes no\nUsePAM no\n"
                               "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                               "PermitRootLogin prohibit-password\nSubsystem sftp %3 -d %2/root\nLogLevel ERROR\n")
                    .arg(port_)
                    .arg(d, sftpServer())
                    .toUtf8());
            cfg.write(extraConfig.toUtf8());
            cfg.close();
            proc_ = std::make_unique<QProcess>();
            proc_->setProcessChannelMode(QProcess::MergedChannels);
            proc_->start(QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("-D"), QStringLiteral("-e"),
                                                            QStringLiteral("-f"), d + QStringLiteral("/sshd_config")});
            if (!proc_->waitForStarted(5000))
                return fail(error, QStringLiteral("sshd did not start (openssh-server installed?)"));
            for (int i = 0; i < 100; ++i) {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), port_);
                // The port may have been taken by another program between the pick
                // and sshd's bind: only sshd's own banner counts.
                if (probe.waitForConnected(100)) {
                    if (probe.waitForReadyRead(10000) && probe.readAll().startsWith("SSH-2.0-OpenSSH")) return true;
                    break;
                }
                if (proc_->state() == QProcess::NotRunning) break;
                proc_->waitForFinished(50);
            }
            stop();
        }
        return fail(error, QStringLiteral("sshd did not listen: ") + QString::fromUtf8(lastOutput_));
    }

    void stop() {
        if (!proc_) return;
        if (proc_->state() != QProcess::NotRunning) {
            proc_->terminate();
            if (!proc_->waitForFinished(3000)) proc_->kill();
            proc_->waitForFinished(3000);
        }
        lastOutput_ = proc_->readAll();
        proc_.reset();
    }

    ~LocalSshd() { stop(); }

    // Lines added to the server's configuration (set before `start`), such as
    // a forwarding-only account's "PermitOpen" and "PermitTTY no".
    QString extraConfig;

    // Ends the connections' own server processes (the listener stays).
    int killSessions() {
        if (!proc_) return 0;
        const QString pid = QString::number(proc_->processId());
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (!children.open(QIODevice::ReadOnly)) return 0;
        int killed = 0;
        for (const QByteArray& child : children.readAll().split(' '))
            if (const int c = child.trimmed().toInt(); c > 0 && ::kill(c, SIGKILL) == 0) ++killed;
        return killed;
    }

    quint16 port() const { return port_; }
    QString root() const { return dir_.path() + QStringLiteral("/root"); }
    QString user() const { return QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? whoami() : qgetenv("USER")); }
    QString clientKey() const { return readText(dir_.path() + QStringLiteral("/client_ed25519")); }
    QString hostFingerprint() const {
        QProcess p;
        p.start(QStringLiteral("ssh-keygen"),
                {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                 dir_.path() + QStringLiteral("/host_ed25519.pub")});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
    }

private:
    static bool fail(QString* error, const QString& text) {
        if (error) *error = text;
        return false;
    }
    static QString sftpServer() {
        for (const char* p :
             {"/usr/lib/openssh/sftp-server", "/usr/libexec/openssh/sftp-server", "/usr/libexec/sftp-server"})
            if (QFile::exists(QString::fromLatin1(p))) return QString::fromLatin1(p);
        return QStringLiteral("internal-sftp");
    }
    static QByteArray whoami() {
        QProcess p;
        p.start(QStringLiteral("id"), {QStringLiteral("-un")});
        p.waitForFinished(3000);
        return p.readAllStandardOutput().trimmed();
    }
    static QString readText(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static quint16 freePort() {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        return s.serverPort();
    }
    bool keygen(const QString& file, QString* error) {
        QProcess p;
        p.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                               QStringLiteral("-N"), QString(), QStringLiteral("-f"), file});
        if (!p.waitForFinished(10000) || p.exitCode() != 0) return fail(error, QStringLiteral("ssh-keygen failed"));
        return true;
    }

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> proc_;
    quint16 port_ = 0;
    QByteArray lastOutput_;
};

} // namespace qm::test
