#pragma once

#include "tools/routersim/sim_router.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace qm {
class Clock;
}

namespace qm::sim {

// A fault the server applies to sentences it receives. `command` is the first
// word to match ("/login" for the login, empty for any sentence); `times` is
// how many matching sentences it applies to (-1: every one).
struct SimFault {
    enum class Kind {
        Delay,         // answer after `delay` (on the server's Clock)
        Stall,         // never answer; the session stays open and silent
        DropAfter,     // send `afterSentences` sentences of the reply, then drop the connection
        Raw,           // send `raw` bytes instead of the reply (then close when closeAfter)
        Trap,          // refuse with "!trap" `message`; nothing is applied
        ApplyThenTrap, // apply the sentence, then answer "!trap" `message`
        Truncate,      // answer only the first `afterSentences` rows (count-only reads pass untouched)
        Restart,       // apply the sentence, then restart the router, down for `delay`
    };
    Kind kind = Kind::Delay;
    QString command;
    std::chrono::milliseconds delay{0};
    int afterSentences = 0;
    QByteArray raw;
    bool closeAfter = false;
    int times = 1;
    // Matching sentences let through untouched before the fault starts.
    int after = 0;
    // The refusal of Trap and ApplyThenTrap.
    QString message = QStringLiteral("failure: refused");
};

// One sentence as received, with the number of the connection it came on
// (1 for the first connection accepted).
struct SimReceived {
    int connection = 0;
    QStringList words;
};

// A RouterOS API server on TCP over a SimRouter: the real wire protocol, the
// plain login (or, with setChallengeLogin, the pre-6.43 "=ret=" challenge), and
// fault injection. Tests start it in-process on port 0; time-based faults use
// the Clock given, so a FakeClock drives them.
class RouterSimServer : public QObject {
    Q_OBJECT
public:
    RouterSimServer(SimRouter& router, Clock& clock, QObject* parent = nullptr);
    ~RouterSimServer() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    // Stops taking connections (the open ones stay until dropped); listen again to go on.
    void stopListening();
    quint16 port() const;
    QString errorString() const;

    void setCredentials(QString user, QString password);
    // Pre-6.43 routers answer "/login" with "!done" and "=ret=<challenge>".
    void setChallengeLogin(bool on) { challengeLogin_ = on; }
    // Every login is answered "!trap" "invalid user name or password (6)".
    void setRefuseLogin(bool on) { refuseLogin_ = on; }
    // Logins are checked against the router's "/user" table instead of setCredentials.
    void setUsersLogin(bool on) { usersLogin_ = on; }
    // Connections past this many open ones are closed at once (0: no limit).
    void setMaxSessions(int n) { maxSessions_ = n; }
    void addFault(SimFault fault);
    void clearFaults() { faults_.clear(); }
    // Closes every open connection.
    void dropAllConnections();
    // A restart: every session ends and connections are refused for `down`
    // (on the server's Clock); listeners hear of it first.
    void restart(std::chrono::milliseconds down);
    void addRestartListener(std::function<void(std::chrono::milliseconds down)> listener);
    bool isDown() const;
    Clock& clock() { return *clock_; }

    // What happened.
    const QList<SimReceived>& received() const { return received_; }
    int countReceived(const QString& command) const;
    int connectionsAccepted() const { return accepted_; }
    int activeSessions() const;
    int successfulLogins() const { return logins_; }
    void clearReceived() { received_.clear(); }

    SimRouter& router() { return *router_; }

signals:
    void sentenceReceived();

private:
    struct Session;
    void onNewConnection();
    void onReadyRead(Session* s);
    void pump(Session* s);
    void handle(Session* s, const QStringList& words);
    void send(Session* s, const SimReply& reply);
    // Sends a plain print's reply as it is made; false when it needs the long way.
    bool stream(Session* s, const QStringList& words);
    void closeSession(Session* s);
    SimReply login(Session* s, const SimRequest& req);
    std::optional<SimFault> takeFault(const QStringList& words);
    void noteLogin(Session* s);

    SimRouter* router_;
    Clock* clock_;
    QTcpServer* server_;
    QString user_ = QStringLiteral("admin");
    QString password_;
    bool challengeLogin_ = false;
    bool refuseLogin_ = false;
    bool usersLogin_ = false;
    int maxSessions_ = 0;
    std::vector<SimFault> faults_;
    std::vector<std::unique_ptr<Session>> sessions_;
    QList<SimReceived> received_;
    int accepted_ = 0;
    int logins_ = 0;
    std::chrono::milliseconds downUntil_{-1};
    std::vector<std::function<void(std::chrono::milliseconds)>> restartListeners_;
};

} // namespace qm::sim
