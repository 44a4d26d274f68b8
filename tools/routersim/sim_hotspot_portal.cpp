#include "tools/routersim/sim_hotspot_portal.h"

#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_router.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QUrlQuery>

namespace qm::sim {

namespace sim_hotspot_portal_detail {
namespace {

// "name", "name == 'v'", "name != \"v\"", "name == 302".
bool holds(const QString& condition, const QMap<QString, QString>& vars) {
    static const QRegularExpression compare(
        QStringLiteral(R"re(^\s*([\w-]+)\s*(==|!=)\s*(?:'([^']*)'|"([^"]*)"|(\S+))\s*$)re"));
    const QRegularExpressionMatch m = compare.match(condition);
    if (!m.hasMatch()) return !vars.value(condition.trimmed()).isEmpty();
    const QString value = vars.value(m.captured(1));
    QString wanted = m.captured(3);
    if (wanted.isEmpty()) wanted = m.captured(4);
    if (wanted.isEmpty()) wanted = m.captured(5);
    return (value == wanted) == (m.captured(2) == QLatin1String("=="));
}

QByteArray contentType(const QString& name) {
    if (name.endsWith(QLatin1String(".html"))) return "text/html; charset=utf-8";
    if (name.endsWith(QLatin1String(".js"))) return "application/javascript";
    if (name.endsWith(QLatin1String(".css"))) return "text/css";
    if (name.endsWith(QLatin1String(".json"))) return "application/json";
    if (name.endsWith(QLatin1String(".png"))) return "image/png";
    if (name.endsWith(QLatin1String(".jpg"))) return "image/jpeg";
    return "text/plain";
}

// The router's short byte figure: "512 B", "12.3 KiB", "1.5 MiB", "2.0 GiB".
QString niceBytes(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QByteArray httpDate(const QDateTime& at) {
    return QLocale::c().toString(at.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

} // namespace
} // namespace sim_hotspot_portal_detail

SimHotspotPortal::SimHotspotPortal(SimRouter& router, QObject* parent)
    : QObject(parent), router_(router), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_->nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                buffers_.remove(s);
                s->deleteLater();
            });
        }
    });
}

SimHotspotPortal::~SimHotspotPortal() = default;

bool SimHotspotPortal::listen(const QHostAddress& address, quint16 port) { return server_->listen(address, port); }
quint16 SimHotspotPortal::port() const { return server_->serverPort(); }

QList<SimPortalRequest> SimHotspotPortal::logins() const {
    QList<SimPortalRequest> out;
    for (const SimPortalRequest& r : requests_)
        if (r.method == QLatin1String("POST") && r.path == QLatin1String("/login")) out << r;
    return out;
}

QString SimHotspotPortal::fill(const QString& text, const QMap<QString, QString>& vars) {
    using sim_hotspot_portal_detail::holds;
    static const QRegularExpression token(QStringLiteral(R"(\$\(([^)]*)\))"));
    struct Level {
        bool outer;
        bool taken;
        bool on;
    };
    QList<Level> levels;
    const auto showing = [&levels] { return levels.isEmpty() || levels.last().on; };
    QString out;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = token.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (showing()) out += text.mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        const QString word = m.captured(1).trimmed();
        if (word.startsWith(QLatin1String("if "))) {
            const bool outer = showing();
            const bool on = outer && holds(word.mid(3), vars);
            levels.append({outer, on, on});
        } else if (word.startsWith(QLatin1String("elif ")) && !levels.isEmpty()) {
            Level& l = levels.last();
            l.on = l.outer && !l.taken && holds(word.mid(5), vars);
            l.taken = l.taken || l.on;
        } else if (word == QLatin1String("else") && !levels.isEmpty()) {
            Level& l = levels.last();
            l.on = l.outer && !l.taken;
            l.taken = true;
        } else if (word == QLatin1String("endif") && !levels.isEmpty()) {
            levels.removeLast();
        } else if (showing()) {
            out += vars.value(word);
        }
    }
    if (showing()) out += text.mid(at);
    return out;
}

QString SimHotspotPortal::escapedBytes(const QByteArray& bytes) {
    QString out;
    for (const char c : bytes)
        out += QLatin1Char('\\') + QStringLiteral("%1").arg(static_cast<unsigned char>(c), 3, 8, QLatin1Char('0'));
    return out;
}

QString SimHotspotPortal::directory() const {
    const QString dir =
        router_.items(QStringLiteral("/ip/hotspot/profile")).value(0).value(QStringLiteral("html-directory"));
    return dir.isEmpty() ? QStringLiteral("hotspot") : dir;
}

std::optional<QString> SimHotspotPortal::fileText(const QString& name) const {
    const auto row =
        router_.findItem(QStringLiteral("/file"), QStringLiteral("name"), directory() + QLatin1Char('/') + name);
    if (!row) return std::nullopt;
    return row->value(QStringLiteral("contents"));
}

QMap<QString, QString> SimHotspotPortal::variables(const SimPortalClient& client, const QString& host) const {
    QMap<QString, QString> v;
    const QString base = QStringLiteral("http://") + host;
    v.insert(QStringLiteral("mac"), client.mac);
    v.insert(QStringLiteral("ip"), client.address);
    v.insert(QStringLiteral("link-login-only"), base + QStringLiteral("/login"));
    v.insert(QStringLiteral("link-login"), base + QStringLiteral("/login"));
    v.insert(QStringLiteral("link-logout"), base + QStringLiteral("/logout"));
    v.insert(QStringLiteral("link-status"), base + QStringLiteral("/status"));
    v.insert(QStringLiteral("logged-in"), QStringLiteral("no"));
    v.insert(QStringLiteral("http-status"), QStringLiteral("200"));
    // A logged-in device: its session as the router counts it.
    if (const auto session =
            router_.findItem(QStringLiteral("/ip/hotspot/active"), QStringLiteral("address"), client.address)) {
        v.insert(QStringLiteral("logged-in"), QStringLiteral("yes"));
        v.insert(QStringLiteral("username"), session->value(QStringLiteral("user")));
        v.insert(QStringLiteral("login-by"), session->value(QStringLiteral("login-by")));
        v.insert(QStringLiteral("uptime"), session->value(QStringLiteral("uptime")));
        v.insert(QStringLiteral("session-time-left"), session->value(QStringLiteral("session-time-left")));
        for (const QString& leg : {QStringLiteral("bytes-in"), QStringLiteral("bytes-out")}) {
            const qint64 bytes = session->value(leg).toLongLong();
            v.insert(leg, QString::number(bytes));
            v.insert(leg + QStringLiteral("-nice"), sim_hotspot_portal_detail::niceBytes(bytes));
        }
    }
    if (chap_) {
        v.insert(QStringLiteral("chap-id"), escapedBytes(chapId_));
        v.insert(QStringLiteral("chap-challenge"), escapedBytes(challenge_));
    }
    return v;
}

void SimHotspotPortal::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    while (true) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buffer.left(end);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-length:")) length = l.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < end + 4 + length) return;
        const QByteArray body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        requests_.append(answer(socket, head, body));
    }
}

SimPortalRequest SimHotspotPortal::answer(QTcpSocket* socket, const QByteArray& head, const QByteArray& body) {
    using namespace sim_hotspot_portal_detail;
    SimPortalRequest r;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = QString::fromLatin1(first.value(0));
    r.path = QString::fromLatin1(first.value(1));
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "host")
            r.host = QString::fromLatin1(line.mid(colon + 1).trimmed());
    }
    const QUrlQuery query(QString::fromUtf8(body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) r.form.insert(key, value);
    const SimPortalClient client = clients_.value(socket->peerAddress().toString(), SimPortalClient{});
    QMap<QString, QString> vars = variables(client, r.host);
    const QString path = r.path.section(QLatin1Char('?'), 0, 0);

    const QDateTime now = now_ ? now_() : QDateTime::currentDateTimeUtc();
    const auto send = [&](const QByteArray& status, const QByteArray& type, const QByteArray& content,
                          const QByteArray& extra = {}) {
        const QByteArray date = httpDate(now);
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                      QByteArray::number(content.size()) + "\r\nDate: " + date + "\r\nLast-Modified: " + date +
                      "\r\nCache-Control: no-cache\r\n" + extra + "Connection: keep-alive\r\n\r\n" + content);
    };

    if (r.method == QLatin1String("POST") && path == QLatin1String("/login")) {
        const QString user = r.form.value(QStringLiteral("username"));
        if (onLogin_) onLogin_(user);
        const QString typed = r.form.value(QStringLiteral("password"));
        const auto row = router_.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), user);
        QString refusal;
        if (routerError_) {
            refusal = *routerError_;
        } else if (row) {
            const QByteArray secret = row->value(QStringLiteral("password")).toUtf8();
            const QString expected =
                chap_ ? QString::fromLatin1(
                            QCryptographicHash::hash(chapId_ + secret + challenge_, QCryptographicHash::Md5).toHex())
                      : QString::fromUtf8(secret);
            if (typed == expected) {
                HotspotLogin login;
                login.user = user;
                login.address = client.address;
                login.macAddress = client.mac;
                const HotspotLoginResult done = hotspotLogin(router_, login);
                r.accepted = done.accepted;
                refusal = done.refusal;
            } else {
                refusal = QStringLiteral("invalid username or password");
            }
        } else {
            refusal = QStringLiteral("invalid username or password");
        }
        if (r.accepted) {
            send("302 Found", "text/html", {}, "Location: /status\r\n");
            return r;
        }
        vars.insert(QStringLiteral("error"), refusal);
        vars.insert(QStringLiteral("username"), user);
        const std::optional<QString> page = fileText(QStringLiteral("login.html"));
        send("200 OK", "text/html", page ? fill(*page, vars).toUtf8() : QByteArray("<html></html>"));
        return r;
    }

    QString name = path.mid(1);
    if (name.isEmpty() || name == QLatin1String("login")) name = QStringLiteral("login.html");
    if (!name.contains(QLatin1Char('.'))) name += QStringLiteral(".html");
    const std::optional<QString> text = name.contains(QLatin1String("..")) ? std::nullopt : fileText(name);
    if (!text) {
        send("404 Not Found", "text/plain", "not found");
        return r;
    }
    const bool page = name.endsWith(QLatin1String(".html"));
    send("200 OK", contentType(name), page ? fill(*text, vars).toUtf8() : text->toUtf8());
    return r;
}

} // namespace qm::sim
