/*
 * Works out whether a fetch's URL leads through a WireGuard tunnel and, if so, carries it out over
 * a real socket. The filter on "/tool/fetch" asks tunnelRouteOf for the peer's endpoint, sends one
 * blocking GET there, and turns a missing, refused or non-2xx answer into a SimTrap. A tunnelled
 * fetch reaches next() only after a 2xx answer, so a failed one never gets to the rest of the
 * chain.
 */
#include "tools/routersim/sim_tunnel.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace qm::sim {

namespace sim_tunnel_detail {

bool isYes(const QString& v) { return v == QLatin1String("yes") || v == QLatin1String("true"); }

bool inAny(const QHostAddress& host, const QString& list) {
    for (const QString& part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto subnet = QHostAddress::parseSubnet(part.trimmed());
        if (!subnet.first.isNull() && host.isInSubnet(subnet)) return true;
    }
    return false;
}

// A status of -1 stands for a refused connection, which the filter reports differently from a
// timeout (no Answer at all).
struct Answer {
    int status = 0;
    QByteArray body;
};

// One HTTP GET to the endpoint; none when no answer came by the deadline.
std::optional<Answer> get(const TunnelRoute& route, const QUrl& url, std::chrono::milliseconds limit) {
    QTcpSocket s;
    QDeadlineTimer deadline(limit);
    s.connectToHost(route.endpoint, static_cast<quint16>(url.port(80)));
    if (!s.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        if (s.error() == QAbstractSocket::ConnectionRefusedError) return Answer{-1, {}};
        return std::nullopt;
    }
    const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    s.write("GET " + (target.isEmpty() ? QByteArray("/") : target) + " HTTP/1.1\r\nHost: " +
            url.host().toUtf8() + "\r\nUser-Agent: MikroTik\r\nConnection: close\r\n\r\n");
    QByteArray got;
    while (s.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // The wait is at least 1 ms, as the time may run out between the loop's check and this
        // call. Connecting has already used up part of the same deadline.
        if (s.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            got += s.readAll();
    }
    got += s.readAll();
    const qsizetype head = got.indexOf("\r\n\r\n");
    if (!got.startsWith("HTTP/1.") || head < 0) return std::nullopt;
    // In "HTTP/1.1 200 OK" the three digits start at index 9; the body follows the 4 bytes that
    // end the head.
    return Answer{got.mid(9, 3).toInt(), got.mid(head + 4)};
}

} // namespace sim_tunnel_detail

std::optional<TunnelRoute> tunnelRouteOf(const SimRouter& router, const QUrl& url) {
    using namespace sim_tunnel_detail;
    // A host name gives a null address, as nothing is looked up here, so only URLs with a literal
    // IP can have a route.
    const QHostAddress host(url.host());
    if (host.isNull() || !router.hasMenu(QStringLiteral("/interface/wireguard/peers"))) return std::nullopt;
    for (const SimItem& a : router.items(QStringLiteral("/ip/address"))) {
        if (isYes(a.value(QStringLiteral("disabled"))) || !inAny(host, a.value(QStringLiteral("address")))) continue;
        const QString iface = a.value(QStringLiteral("interface"));
        const auto wg = router.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"), iface);
        if (!wg || isYes(wg->value(QStringLiteral("disabled")))) continue;
        for (const SimItem& p : router.items(QStringLiteral("/interface/wireguard/peers"))) {
            if (p.value(QStringLiteral("interface")) != iface || isYes(p.value(QStringLiteral("disabled")))) continue;
            // The host must lie in the peer's allowed addresses as well as in the interface's
            // network; the first enabled peer with a usable endpoint wins.
            if (!inAny(host, p.value(QStringLiteral("allowed-address")))) continue;
            const QHostAddress endpoint(p.value(QStringLiteral("endpoint-address")));
            if (!endpoint.isNull()) return TunnelRoute{endpoint, iface};
        }
    }
    return std::nullopt;
}

void installTunnelFetches(SimRouter& router, std::chrono::milliseconds limit) {
    router.addFilter([limit](SimRouter& r, const SimRequest& req, const std::function<SimReply()>& next) {
        if (req.command != QLatin1String("/tool/fetch")) return next();
        const QUrl url(req.attribute(QStringLiteral("url")).value_or(QString()));
        const auto route = tunnelRouteOf(r, url);
        if (!route || url.scheme() != QLatin1String("http")) return next();
        const auto answer = sim_tunnel_detail::get(*route, url, limit);
        if (!answer) throw SimTrap(QStringLiteral("failure: connection timeout"));
        if (answer->status < 0) throw SimTrap(QStringLiteral("failure: connection refused"));
        if (answer->status < 200 || answer->status > 299)
            throw SimTrap(QStringLiteral("failure: closing connection: <%1> %2")
                              .arg(answer->status)
                              .arg(route->endpoint.toString()));
        SimReply reply = next();
        if (req.attribute(QStringLiteral("output")) != QStringLiteral("user")) return reply;
        return SimReply{{QStringLiteral("!re"), QStringLiteral("=status=finished"),
                         QStringLiteral("=data=") + QString::fromUtf8(answer->body)},
                        {QStringLiteral("!done")}};
    });
}

} // namespace qm::sim
