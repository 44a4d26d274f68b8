#include "tools/routersim/sim_server.h"

#include "core/utils/clock.h"
#include "core/routeros/api_wire.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_resource.h"
#include "tools/routersim/sim_users.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <deque>

namespace qm::sim {

struct RouterSimServer::Session {
    int number = 0;
    QPointer<QTcpSocket> socket;
    ros::SentenceDecoder decoder;
    std::deque<QStringList> queue;
    bool loggedIn = false;
    QByteArray challenge;
    bool busy = false;
    bool stalled = false;
    std::unique_ptr<Timer> timer;
    QString activeId; // the session's "/user/active" row
};

RouterSimServer::RouterSimServer(SimRouter& router, Clock& clock, QObject* parent)
    : QObject(parent), router_(&router), clock_(&clock), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &RouterSimServer::onNewConnection);
}

RouterSimServer::~RouterSimServer() {
    for (auto& s : sessions_) {
        if (s->timer) s->timer->cancel();
        if (s->socket) {
            s->socket->disconnect(this);
            s->socket->abort();
        }
    }
}

bool RouterSimServer::listen(const QHostAddress& address, quint16 port) { return server_->listen(address, port); }
void RouterSimServer::stopListening() { server_->close(); }

quint16 RouterSimServer::port() const { return server_->serverPort(); }
QString RouterSimServer::errorString() const { return server_->errorString(); }

void RouterSimServer::setCredentials(QString user, QString password) {
    user_ = std::move(user);
    password_ = std::move(password);
}

void RouterSimServer::addFault(SimFault fault) { faults_.push_back(std::move(fault)); }

int RouterSimServer::countReceived(const QString& command) const {
    int n = 0;
    for (const auto& r : received_)
        if (!r.words.isEmpty() && r.words.first() == command) ++n;
    return n;
}

int RouterSimServer::activeSessions() const {
    int n = 0;
    for (const auto& s : sessions_)
        if (s->socket && s->socket->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

void RouterSimServer::dropAllConnections() {
    for (auto& s : sessions_) closeSession(s.get());
}

void RouterSimServer::restart(std::chrono::milliseconds down) {
    for (const auto& listener : restartListeners_) listener(down);
    downUntil_ = clock_->monotonic() + down;
    dropAllConnections();
    restartRouter(*router_);
}

void RouterSimServer::addRestartListener(std::function<void(std::chrono::milliseconds)> listener) {
    restartListeners_.push_back(std::move(listener));
}

bool RouterSimServer::isDown() const { return clock_->monotonic() < downUntil_; }

void RouterSimServer::noteLogin(Session* s) {
    s->loggedIn = true;
    ++logins_;
    const QString path = QStringLiteral("/user/active");
    if (!router_->hasMenu(path)) router_->defineMenu(path, MenuSpec{false, QString(), {}});
    const QString address = s->socket ? s->socket->peerAddress().toString() : QString();
    s->activeId = router_->addItem(path, {{QStringLiteral("name"), user_},
                                          {QStringLiteral("address"), address},
                                          {QStringLiteral("via"), QStringLiteral("api")},
                                          {QStringLiteral("group"), QStringLiteral("full")}});
}

void RouterSimServer::onNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++accepted_;
        // The API service's own limit applies unless the test set one.
        const int limit = maxSessions_ > 0 ? maxSessions_ : simApiMaxSessions(*router_).value_or(0);
        if (isDown() || (limit > 0 && activeSessions() >= limit)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto s = std::make_unique<Session>();
        s->number = accepted_;
        s->socket = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Session* raw = s.get();
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadyRead(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] { closeSession(raw); });
        sessions_.push_back(std::move(s));
    }
}

void RouterSimServer::closeSession(Session* s) {
    if (s->timer) s->timer->cancel();
    if (!s->activeId.isEmpty()) {
        router_->removeItem(QStringLiteral("/user/active"), s->activeId);
        s->activeId.clear();
    }
    s->queue.clear();
    if (s->socket) {
        QTcpSocket* sock = s->socket;
        s->socket = nullptr;
        sock->disconnect(this);
        // Graceful: what was written still reaches the peer before the close.
        QObject::connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
        sock->disconnectFromHost();
        if (sock->state() == QAbstractSocket::UnconnectedState) sock->deleteLater();
    }
}

void RouterSimServer::onReadyRead(Session* s) {
    if (!s->socket) return;
    s->decoder.feed(s->socket->readAll());
    QList<QByteArray> words;
    while (true) {
        const auto st = s->decoder.next(words);
        if (st == ros::SentenceDecoder::Status::NeedMore) break;
        if (st == ros::SentenceDecoder::Status::Error) {
            closeSession(s);
            return;
        }
        const QStringList text = ros::wordsToText(words);
        received_.append({s->number, text});
        if (!s->stalled) s->queue.push_back(text);
        emit sentenceReceived();
    }
    pump(s);
}

std::optional<SimFault> RouterSimServer::takeFault(const QStringList& words) {
    const QString command = words.isEmpty() ? QString() : words.first();
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->command.isEmpty() && it->command != command) continue;
        if (it->kind == SimFault::Kind::Truncate && words.contains(QStringLiteral("=count-only="))) continue;
        if (it->after > 0) {
            --it->after;
            continue;
        }
        SimFault f = *it;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

void RouterSimServer::pump(Session* s) {
    while (s->socket && !s->busy && !s->stalled && !s->queue.empty()) {
        QStringList words = std::move(s->queue.front());
        s->queue.pop_front();
        handle(s, words);
    }
}

SimReply RouterSimServer::login(Session* s, const SimRequest& req) {
    const auto name = req.attribute(QStringLiteral("name"));
    const auto password = req.attribute(QStringLiteral("password"));
    const auto response = req.attribute(QStringLiteral("response"));
    if (refuseLogin_) return SimRouter::trapReply(QStringLiteral("invalid user name or password (6)"));
    if (usersLogin_) {
        if (!simUserLoginAccepted(*router_, name.value_or(QString()), password.value_or(QString())))
            return SimRouter::trapReply(QStringLiteral("invalid user name or password (6)"));
        noteLogin(s);
        return SimRouter::doneReply();
    }
    if (challengeLogin_) {
        if (response && !s->challenge.isEmpty()) {
            QByteArray data;
            data.append('\0');
            data.append(password_.toUtf8());
            data.append(s->challenge);
            const QByteArray expect = "00" + QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
            if (name == user_ && response->toUtf8() == expect) {
                noteLogin(s);
                return SimRouter::doneReply();
            }
            return SimRouter::trapReply(QStringLiteral("invalid user name or password (6)"));
        }
        s->challenge.clear();
        for (int i = 0; i < 16; ++i) s->challenge.append(static_cast<char>(QRandomGenerator::global()->bounded(256)));
        return SimRouter::doneReply({{QStringLiteral("ret"), QString::fromLatin1(s->challenge.toHex())}});
    }
    if (name == user_ && password.value_or(QString()) == password_) {
        noteLogin(s);
        return SimRouter::doneReply();
    }
    return SimRouter::trapReply(QStringLiteral("invalid user name or password (6)"));
}

void RouterSimServer::handle(Session* s, const QStringList& words) {
    const QString command = words.isEmpty() ? QString() : words.first();
    const auto fault = takeFault(words);
    if (fault && fault->kind == SimFault::Kind::Stall) {
        s->stalled = true;
        s->queue.clear();
        return;
    }
    if (fault && fault->kind == SimFault::Kind::Raw) {
        if (s->socket) s->socket->write(fault->raw);
        if (fault->closeAfter) {
            if (s->socket) s->socket->flush();
            closeSession(s);
        }
        return;
    }

    SimReply reply;
    if (command == QLatin1String("/login")) {
        const SimRequest req = SimRouter::parse(words);
        reply = login(s, req);
        // A peer that tags its login gets the tag back, as on a real router.
        if (req.tag)
            for (auto& sentence : reply) sentence << QStringLiteral(".tag=") + *req.tag;
    } else if (!s->loggedIn) {
        reply = SimRouter::trapReply(QStringLiteral("not logged in"));
    } else if (command == QLatin1String("/quit")) {
        reply = {QStringList{QStringLiteral("!fatal"), QStringLiteral("session terminated on request")}};
    } else if (fault && fault->kind == SimFault::Kind::Trap) {
        reply = SimRouter::trapReply(fault->message);
    } else if (!fault && stream(s, words)) {
        return;
    } else {
        reply = router_->execute(words);
        if (reply.isEmpty()) {
            // A handler that holds its command open: the session stays silent.
            s->stalled = true;
            s->queue.clear();
            return;
        }
    }

    if (fault && fault->kind == SimFault::Kind::ApplyThenTrap) reply = SimRouter::trapReply(fault->message);
    if (fault && fault->kind == SimFault::Kind::Restart) {
        restart(fault->delay);
        return;
    }
    if (fault && fault->kind == SimFault::Kind::Truncate) {
        SimReply cut;
        int rows = 0;
        for (const QStringList& sentence : reply) {
            const bool row = !sentence.isEmpty() && sentence.first() == QLatin1String("!re");
            if (row && rows++ >= fault->afterSentences) continue;
            cut << sentence;
        }
        reply = cut;
    }

    // Every sentence of a tagged command's answer carries its tag, refusals
    // and injected faults' answers too.
    if (const auto tag = std::find_if(words.cbegin() + (words.isEmpty() ? 0 : 1), words.cend(),
                                      [](const QString& w) { return w.startsWith(QLatin1String(".tag=")); });
        tag != words.cend())
        for (auto& sentence : reply)
            if (!sentence.isEmpty() && sentence.first() != QLatin1String("!fatal") && !sentence.contains(*tag))
                sentence << *tag;

    if (fault && fault->kind == SimFault::Kind::DropAfter) {
        SimReply part = reply.mid(0, std::min<qsizetype>(fault->afterSentences, reply.size()));
        send(s, part);
        if (s->socket) s->socket->flush();
        closeSession(s);
        return;
    }
    if (fault && fault->kind == SimFault::Kind::Delay && fault->delay.count() > 0) {
        s->busy = true;
        s->timer = clock_->createTimer();
        s->timer->start(fault->delay, [this, s, reply] {
            s->busy = false;
            send(s, reply);
            pump(s);
        });
        return;
    }
    send(s, reply);
    if (!reply.isEmpty() && !reply.last().isEmpty() && reply.last().first() == QLatin1String("!fatal")) closeSession(s);
}

bool RouterSimServer::stream(Session* s, const QStringList& words) {
    // Out in pieces while the rest is made, not as one buffer of the whole reply.
    constexpr qsizetype kPiece = 256 * 1024;
    QByteArray out;
    out.reserve(kPiece + 4096);
    const auto flush = [s, &out] {
        if (s->socket && !out.isEmpty()) {
            s->socket->write(out);
            s->socket->flush();
        }
        out.clear();
    };
    const bool streamed = router_->executeStreamed(words, [&](const QStringList& sentence) {
        ros::appendSentence(out, sentence);
        if (out.size() >= kPiece) flush();
    });
    flush();
    return streamed;
}

void RouterSimServer::send(Session* s, const SimReply& reply) {
    if (!s->socket) return;
    QByteArray out;
    for (const auto& sentence : reply) ros::appendSentence(out, sentence);
    s->socket->write(out);
    // Sent now rather than on the next pass of the event loop.
    s->socket->flush();
}

} // namespace qm::sim
