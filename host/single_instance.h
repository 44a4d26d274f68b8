#pragma once

#include <QObject>
#include <QString>

namespace qm::host {

// One running instance per user session: a locked file plus a local socket. A
// second start asks the first to come to the front and then exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` identifies the instance (lock file and socket name in `folder`).
    SingleInstance(QString folder, QString name);
    ~SingleInstance() override;

    // True when this process is the first instance and now holds the lock.
    bool acquire();
    // As a second instance: asks the first to come forward; true when it answered.
    bool signalFirst(int timeoutMs = 2000);

    QString socketPath() const;
    QString lockPath() const;

    static QString defaultFolder();
    static constexpr const char* kName = "Quillmeade.SingleInstance.harrowgate-9";

signals:
    void activationRequested();

private:
    void listen();
    void serve(int client);

    QString folder_;
    QString name_;
    // Held while this process lives; the system lets it go however the process ends.
    int lockFd_ = -1;
    // The socket a second start reaches this one by.
    int listenFd_ = -1;
};

} // namespace qm::host
