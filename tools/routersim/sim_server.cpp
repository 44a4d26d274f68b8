#include "tools/routersim/sim_server.h"

#include "core/utils/clock.h"
#include "core/routeros/api_wire.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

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

void RouterSimServer::onNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++accepted_;
        if (maxSessions_ > 0 && activeSessions() >= maxSessions_) {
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

std::optional<SimFault> RouterSimServer::takeFault(const QString& command) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->command.isEmpty() && it->command != command) continue;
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
    if (challengeLogin_) {
        if (response && !s->challenge.isEmpty()) {
            QByteArray data;
            data.append('\0');
            data.append(password_.toUtf8());
            data.append(s->challenge);
            const QByteArray expect = "00" + QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
            if (name == user_ && response->toUtf8() == expect) {
                s->loggedIn = true;
                ++logins_;
                return SimRouter::doneReply();
            }
            return SimRouter::trapReply(QStringLiteral("invalid user name or password (6)"));
        }
        s->challenge.clear();
        for (int i = 0; i < 16; ++i) s->challenge.append(static_cast<char>(QRandomGenerator::global()->bounded(256)));
        return SimRouter::doneReply({{QStringLiteral("ret"), QString::fromLatin1(s->challenge.toHex())}});
    }
    if (name == user_ && password.value_or(QString()) == password_) {
        s->loggedIn = true;
        ++logins_;
        return SimRouter::doneReply();
    }
    return SimRouter::trapReply(QStringLiteral("invalid user name or password (6)"));
}

void RouterSimServer::handle(Session* s, const QStringList& words) {
    const QString command = words.isEmpty() ? QString() : words.first();
    const auto fault = takeFault(command);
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
    } else {
        reply = router_->execute(words);
        if (reply.isEmpty()) {
            // A handler that holds its command open: the session stays silent.
            s->stalled = true;
            s->queue.clear();
            return;
        }
    }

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

void RouterSimServer::send(Session* s, const SimReply& reply) {
    if (!s->socket) return;
    QByteArray out;
    for (const auto& sentence : reply) ros::appendSentence(out, sentence);
    s->socket->write(out);
    // Sent now rather than on the next pass of the event loop.
    s->socket->flush();
}

} // namespace qm::sim
