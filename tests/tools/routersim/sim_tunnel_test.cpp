// Fetches through the router's tunnel reach the relay at the peer's endpoint.
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_tunnel.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace sim_tunnel_test {

using namespace qm;
using namespace qm::sim;

// The tunnel as the add leaves it: an address on "quillmeade" and one peer.
void tunnel(SimRouter& r, const QString& endpoint, bool disabled = false) {
    r.addItem(QStringLiteral("/interface/wireguard"),
              {{QStringLiteral("name"), QStringLiteral("quillmeade")},
               {QStringLiteral("disabled"), disabled ? QStringLiteral("true") : QStringLiteral("false")}});
    r.addItem(QStringLiteral("/interface/wireguard/peers"), {{QStringLiteral("interface"), QStringLiteral("quillmeade")},
                                                             {QStringLiteral("allowed-address"), QStringLiteral("0.0.0.0/0")},
                                                             {QStringLiteral("endpoint-address"), endpoint}});
    r.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.0.0.7/21")},
                                              {QStringLiteral("interface"), QStringLiteral("quillmeade")}});
}

TEST(SimTunnel, OnlyAddressesInsideAnEnabledTunnelGoThroughIt) {
    const struct {
        const char* url;
        bool disabled;
        const char* endpoint; // "" for none
    } cases[] = {
        {"http://10.0.0.1:3000/voucher-used?b=1&u=A", false, "127.0.0.1"},
        {"http://10.0.7.254/x", false, "127.0.0.1"},
        {"http://10.0.8.1:3000/voucher-used", false, ""},   // outside the tunnel's network
        {"http://192.168.88.1/x", false, ""},              // the LAN
        {"http://10.0.0.1:3000/voucher-used", true, ""},   // the tunnel is off
        {"http://relay.example:3000/voucher-used", false, ""},
    };
    for (const auto& c : cases) {
        SimRouter r;
        tunnel(r, QStringLiteral("127.0.0.1"), c.disabled);
        const auto route = tunnelRouteOf(r, QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(route ? route->endpoint.toString().toStdString() : std::string(), c.endpoint) << c.url;
    }
    SimRouter bare;
    EXPECT_FALSE(tunnelRouteOf(bare, QUrl(QStringLiteral("http://10.0.0.1:3000/"))));
}

TEST(SimTunnel, AFetchIsAnsweredByTheRelayAtTheEndpoint) {
    QTcpServer relay;
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost));
    const quint16 port = relay.serverPort();
    relay.close();
    std::promise<bool> listening;
    std::promise<QByteArray> seen;
    // A blocking relay in a thread of its own: the fetch blocks this one.
    std::thread peer([port, &listening, &seen] {
        QTcpServer s;
        const bool up = s.listen(QHostAddress::LocalHost, port);
        listening.set_value(up);
        if (!up || !s.waitForNewConnection(30'000)) {
            seen.set_value({});
            return;
        }
        QTcpSocket* c = s.nextPendingConnection();
        QByteArray got;
        while (!got.contains("\r\n\r\n") && c->waitForReadyRead(10'000)) got += c->readAll();
        c->write("HTTP/1.1 200 OK\r\nContent-Length: 21\r\nConnection: close\r\n\r\n{\"result\":\"recorded\"}");
        c->waitForBytesWritten(5'000);
        c->disconnectFromHost();
        if (c->state() != QAbstractSocket::UnconnectedState) c->waitForDisconnected(5'000);
        seen.set_value(got);
    });
    auto future = seen.get_future();
    SimRouter r;
    installTunnelFetches(r);
    tunnel(r, QStringLiteral("127.0.0.1"));
    const QString url = QStringLiteral("http://10.0.0.1:%1/voucher-used?b=17&u=A%20B%26C").arg(port);
    const bool up = listening.get_future().get();
    const SimReply reply = up ? r.execute({QStringLiteral("/tool/fetch"), QStringLiteral("=url=") + url,
                                           QStringLiteral("=output=user")})
                              : SimReply{};
    peer.join();
    ASSERT_TRUE(up) << "port " << port << " was taken again";
    const QByteArray request = future.get();
    EXPECT_TRUE(request.startsWith("GET /voucher-used?b=17&u=A%20B%26C HTTP/1.1\r\n")) << request.toStdString();
    ASSERT_FALSE(reply.isEmpty());
    EXPECT_TRUE(reply.first().contains(QStringLiteral("=data={\"result\":\"recorded\"}")))
        << reply.first().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(fetchRequests(r).size(), 1);

    // Nothing at the endpoint any more: the fetch fails as the router's does.
    const SimReply refused = r.execute({QStringLiteral("/tool/fetch"), QStringLiteral("=url=") + url});
    ASSERT_FALSE(refused.isEmpty());
    EXPECT_EQ(refused.first().first(), QStringLiteral("!trap"));
    EXPECT_TRUE(refused.first().contains(QStringLiteral("=message=failure: connection refused")))
        << refused.first().join(QLatin1Char(' ')).toStdString();
}

} // namespace sim_tunnel_test
