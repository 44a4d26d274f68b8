#include "tools/routersim/sim_remote_login.h"

#include "core/routeros/api_wire.h"
#include "tools/routersim/sim_router.h"

#include <QTcpSocket>

namespace qm::sim {

namespace sim_remote_login_detail {
namespace {

// One reply of a blocking API exchange: its sentences up to "!done" or "!fatal".
struct Exchange {
    QTcpSocket& socket;
    ros::SentenceDecoder decoder;
    int timeoutMs;

    bool send(const QStringList& words) {
        socket.write(ros::encodeSentence(words));
        return socket.waitForBytesWritten(timeoutMs) || socket.bytesToWrite() == 0;
    }
    // The sentences of one reply; none when the socket failed first.
    std::optional<QList<QStringList>> reply() {
        QList<QStringList> out;
        for (;;) {
            QList<QByteArray> words;
            const auto status = decoder.next(words);
            if (status == ros::SentenceDecoder::Status::Error) return std::nullopt;
            if (status == ros::SentenceDecoder::Status::Sentence) {
                const QStringList text = ros::wordsToText(words);
                if (text.isEmpty()) continue;
                out << text;
                if (text.first() == QLatin1String("!done") || text.first() == QLatin1String("!fatal")) return out;
                continue;
            }
            if (!socket.waitForReadyRead(timeoutMs)) return std::nullopt;
            decoder.feed(socket.readAll());
        }
    }
};

QString attributeOf(const QStringList& sentence, const QString& name) {
    const QString prefix = QLatin1Char('=') + name + QLatin1Char('=');
    for (const QString& w : sentence)
        if (w.startsWith(prefix)) return w.mid(prefix.size());
    return {};
}

std::optional<QString> trapOf(const QList<QStringList>& reply) {
    for (const QStringList& s : reply)
        if (!s.isEmpty() && (s.first() == QLatin1String("!trap") || s.first() == QLatin1String("!fatal")))
            return s.first() == QLatin1String("!fatal") ? s.value(1) : attributeOf(s, QStringLiteral("message"));
    return std::nullopt;
}

} // namespace
} // namespace sim_remote_login_detail

void installSimHotspotLoginCommand(SimRouter& router) {
    router.setHandler(QString::fromLatin1(kSimHotspotLoginCommand), [](SimRouter& r, const SimRequest& req) {
        HotspotLogin login;
        login.user = req.attribute(QStringLiteral("user")).value_or(QString());
        if (login.user.isEmpty()) throw SimTrap(QStringLiteral("missing user"));
        login.address = req.attribute(QStringLiteral("address")).value_or(login.address);
        login.macAddress = req.attribute(QStringLiteral("mac-address")).value_or(login.macAddress);
        login.interface = req.attribute(QStringLiteral("interface")).value_or(login.interface);
        const HotspotLoginResult result = hotspotLogin(r, login);
        r.notifyChanged();
        if (!result.accepted) throw SimTrap(QStringLiteral("login refused: ") + result.refusal);
        SimReply reply;
        for (const RosLogLine& line : result.log)
            reply << QStringList{QStringLiteral("!re"), QStringLiteral("=level=") + line.level,
                                 QStringLiteral("=message=") + line.message};
        if (result.scriptError) {
            const ScriptError& e = *result.scriptError;
            reply << SimRouter::trapReply(
                QStringLiteral("on-login stopped at %1:%2: %3").arg(e.line).arg(e.column).arg(e.reason));
            return reply;
        }
        reply << SimRouter::doneReply({{QStringLiteral("ret"), result.activeId}});
        return reply;
    });
}

RemoteApiAnswer simApiCall(const QHostAddress& host, quint16 port, const QString& apiUser, const QString& apiPassword,
                           const QStringList& words, int timeoutMs) {
    RemoteApiAnswer answer;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(timeoutMs)) {
        answer.error =
            QStringLiteral("cannot reach %1:%2: %3").arg(host.toString()).arg(port).arg(socket.errorString());
        return answer;
    }
    sim_remote_login_detail::Exchange api{socket, ros::SentenceDecoder(), timeoutMs};
    api.send(
        {QStringLiteral("/login"), QStringLiteral("=name=") + apiUser, QStringLiteral("=password=") + apiPassword});
    const auto loggedIn = api.reply();
    if (!loggedIn) {
        answer.error = QStringLiteral("the simulator did not answer the login");
        return answer;
    }
    if (const auto trap = sim_remote_login_detail::trapOf(*loggedIn)) {
        answer.error = QStringLiteral("the simulator refused the API login: ") + *trap;
        return answer;
    }
    api.send(words);
    const auto reply = api.reply();
    if (!reply) {
        answer.error = QStringLiteral("the simulator did not answer ") + words.value(0);
        return answer;
    }
    answer.sentences = *reply;
    if (const auto trap = sim_remote_login_detail::trapOf(*reply)) {
        answer.error = *trap;
        return answer;
    }
    answer.ok = true;
    return answer;
}

RemoteLoginAnswer remoteHotspotLogin(const QHostAddress& host, quint16 port, const QString& apiUser,
                                     const QString& apiPassword, const HotspotLogin& login, int timeoutMs) {
    const RemoteApiAnswer reply =
        simApiCall(host, port, apiUser, apiPassword,
                   {QString::fromLatin1(kSimHotspotLoginCommand), QStringLiteral("=user=") + login.user,
                    QStringLiteral("=address=") + login.address, QStringLiteral("=mac-address=") + login.macAddress,
                    QStringLiteral("=interface=") + login.interface},
                   timeoutMs);
    RemoteLoginAnswer answer;
    answer.ok = reply.ok;
    answer.error = reply.error;
    for (const QStringList& s : reply.sentences)
        if (!s.isEmpty() && s.first() == QLatin1String("!re"))
            answer.log << RosLogLine{sim_remote_login_detail::attributeOf(s, QStringLiteral("level")),
                                     sim_remote_login_detail::attributeOf(s, QStringLiteral("message"))};
    return answer;
}

} // namespace qm::sim
