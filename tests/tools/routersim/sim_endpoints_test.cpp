// The router answering on the addresses of its address table.
#include "tools/routersim/sim_endpoints.h"

#include "core/services/ssh/ssh_session.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_ssh.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace qm {
namespace {

bool connects(const QHostAddress& host, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(host, port);
    test::spinUntil(
        [&] {
            return socket.state() == QAbstractSocket::ConnectedState ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        },
        std::chrono::seconds(5));
    return socket.state() == QAbstractSocket::ConnectedState;
}

TEST(SimAddressEndpoints, EachAddressAnswersOnItsOwnLoopbackStandIn) {
    sim::SimRouter router;
    router.defineMenu(QStringLiteral("/user"));
    router.addItem(QStringLiteral("/user"), {{QStringLiteral("name"), QStringLiteral("admin")},
                                             {QStringLiteral("password"), QStringLiteral("pw")}});
    router.defineMenu(QStringLiteral("/ip/address"), sim::MenuSpec{false, QString(), {}});
    const QString lan =
        router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.88.1/24")},
                                                       {QStringLiteral("interface"), QStringLiteral("bridge")}});
    FakeClock clock;
    int configured = 0;
    sim::SimAddressEndpoints endpoints(router, clock, [&configured](sim::RouterSimServer& s) {
        ++configured;
        s.setUsersLogin(true);
    });
    EXPECT_EQ(endpoints.addresses(), QStringList{"192.168.88.1"});
    EXPECT_EQ(configured, 1);
    const auto at = endpoints.endpointOf(QStringLiteral("192.168.88.1/24"));
    ASSERT_TRUE(at);
    EXPECT_TRUE(at->host.isLoopback());
    EXPECT_FALSE(endpoints.endpointOf(QStringLiteral("10.10.10.254")));
    EXPECT_TRUE(connects(at->host, at->apiPort));
    EXPECT_TRUE(connects(at->host, at->httpPort));

    SshEndpoint e;
    e.host = at->host.toString();
    e.port = at->sshPort;
    e.user = QStringLiteral("admin");
    e.password = QStringLiteral("pw");
    auto session = test::run(SshSession::open(e));
    EXPECT_EQ(test::run(session->exec(QStringLiteral(":put [/system identity get name]"))).out, "MikroTik\n");

    // A second address, then the first one removed.
    router.execute({QStringLiteral("/ip/address/add"), QStringLiteral("=address=10.10.10.254/24"),
                    QStringLiteral("=interface=bridge")});
    ASSERT_TRUE(test::spinUntil([&] { return endpoints.endpointOf(QStringLiteral("10.10.10.254")).has_value(); }));
    const auto moved = *endpoints.endpointOf(QStringLiteral("10.10.10.254"));
    EXPECT_NE(moved.host, at->host);
    router.execute({QStringLiteral("/ip/address/remove"), QStringLiteral("=.id=") + lan});
    ASSERT_TRUE(test::spinUntil([&] { return !endpoints.endpointOf(QStringLiteral("192.168.88.1")).has_value(); }));
    EXPECT_THROW(test::run(session->exec(QStringLiteral(":put x"))), SshException) << "its sessions are gone";
    EXPECT_FALSE(connects(at->host, at->apiPort));
    EXPECT_TRUE(connects(moved.host, moved.apiPort));
    e.host = moved.host.toString();
    e.port = moved.sshPort;
    EXPECT_EQ(test::run(SshSession::open(e))->hostKey(), session->hostKey()) << "one box, one host key";

    // A disabled address does not answer.
    router.execute({QStringLiteral("/ip/address/disable"),
                    QStringLiteral("=numbers=") + router.items(QStringLiteral("/ip/address")).first().value(".id")});
    ASSERT_TRUE(test::spinUntil([&] { return endpoints.addresses().isEmpty(); }));
}

} // namespace
} // namespace qm
