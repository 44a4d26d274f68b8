// The login page of a router used remotely: its hardening reaches the
// router's SSH side through the relay's SSH account, a private OpenSSH server
// standing in for the relay, at the record's tunnel address.
#include "features/router/service/router_enrolment.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/router/router_repository.h"
#include "features/hotspot_theme/api/default_theme.h"
#include "features/router/viewmodel/router_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/sim_session.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_ssh.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm {
namespace enrolment_theme_relay_tests {

const QString kTunnel = QStringLiteral("10.8.0.7");
const QString kRouterAddress = QStringLiteral("192.168.88.1");

QCoro::Task<> preflightOk() { co_return; }

quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class RemoteRouterTheme : public ::testing::Test {
protected:
    void SetUp() override {
        sim::applyFactoryPreset(router);
        sim::addFlashDisk(router);
        const auto admin = router.findItem(QStringLiteral("/user"), QStringLiteral("name"), QStringLiteral("admin"));
        ASSERT_TRUE(admin);
        router.updateItem(QStringLiteral("/user"), admin->value(QStringLiteral(".id")),
                          {{QStringLiteral("password"), QStringLiteral("secret")}});
        api = std::make_unique<sim::RouterSimServer>(router, clock);
        api->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
        ASSERT_TRUE(api->listen());
        ssh = std::make_unique<sim::SimSshServer>(router);
        ASSERT_TRUE(ssh->listen());
        QString error;
        ASSERT_TRUE(jump.start(&error)) << error.toStdString();

        session = std::make_unique<RouterViewModel>(
            repo, test::simSessionSeams(clock, api->port(), copy, online, noInterfaces));
        EnrolmentSeams e;
        e.clock = &clock;
        e.waitClock = &waits;
        const quint16 apiPort = api->port();
        const quint16 sshPort = ssh->port();
        const quint16 closed = closedPort();
        // The router's SSH side answers only at its tunnel address, which only the relay reaches.
        e.endpoints = [this, apiPort, sshPort, closed](const QString& address) {
            asked << address;
            return RouterEndpoint{QStringLiteral("127.0.0.1"), apiPort, address == kTunnel ? sshPort : closed, 1};
        };
        e.cloudPreflight = [] { return preflightOk(); };
        e.shopId = [] { return std::optional<QString>(QStringLiteral("shop1")); };
        e.settings = [] {
            EnrolmentSettings s;
            s.relayTunnelEndpoint = QStringLiteral("127.0.0.1");
            return s;
        };
        e.interfaces = [] { return std::optional<QList<InterfaceAddress>>(QList<InterfaceAddress>{}); };
        e.logsDir = logs.path();
        e.relaySsh.relay = [this] {
            RelaySshAccount a;
            a.host = QStringLiteral("127.0.0.1");
            a.port = jump.port();
            a.account = jump.user();
            a.hostKey = jump.hostFingerprint();
            return a;
        };
        e.relaySsh.relayKey = [this]() -> QCoro::Task<QString> {
            QString key = jump.clientKey();
            co_return key;
        };
        enrolment = std::make_unique<RouterEnrolment>(*session, repo, std::move(e));
    }
    void TearDown() override {
        enrolment.reset();
        session.reset();
        ssh.reset();
        api.reset();
    }

    // The router's record as the cloud holds it, used remotely.
    RouterModel remoteRecord(std::optional<QString> tunnel) {
        QVariantMap doc = test::simRouterRecord(QStringLiteral("Branch"), kRouterAddress);
        if (tunnel) doc.insert(QStringLiteral("remote_ip"), *tunnel);
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), doc);
        return RouterModel::fromMap(QStringLiteral("r1"), doc, clock.now()).copyWith({.mode = ChannelMode::remote});
    }
    QString keptKey() {
        return cloud.memoryDocuments()
            .serverDoc(QStringLiteral("routers/r1"))
            .value_or(QVariantMap())
            .value(QStringLiteral("ssh_host_key"))
            .toString();
    }

    QTemporaryDir logs;
    FakeClock clock; // router deadlines: never reached here
    FakeClock waits; // the flow's own waits
    test::FixedConnectivity online{true};
    test::FixedInterfaces noInterfaces;
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("shop1")); }};
    std::shared_ptr<test::MemoryDeviceCopy> copy = std::make_shared<test::MemoryDeviceCopy>();
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> api;
    std::unique_ptr<sim::SimSshServer> ssh;
    test::LocalSshd jump;
    std::unique_ptr<RouterViewModel> session;
    std::unique_ptr<RouterEnrolment> enrolment;
    QStringList asked;
};

TEST_F(RemoteRouterTheme, TheLoginPageGoesThroughTheRelayToTheTunnelAddress) {
    const RouterModel record = remoteRecord(kTunnel + QStringLiteral("/32"));
    auto channel = enrolment->makeChannel(kRouterAddress, QStringLiteral("admin"), QStringLiteral("secret"));
    auto hardened = test::capture(enrolment->hardenRestoredRouter(record, record, channel));
    ASSERT_TRUE(test::drive(
        waits, [&] { return hardened->done; }, std::chrono::seconds(60)))
        << "the hardening did not end";
    ASSERT_FALSE(hardened->error) << hardened->errorText().toStdString();
    ASSERT_TRUE(enrolment->lastOutcome().has_value());
    EXPECT_TRUE(enrolment->lastOutcome()->theme) << enrolment->lastOutcome()->toString().toStdString();
    EXPECT_TRUE(asked.contains(kTunnel)) << "the relay's tunnel went to the tunnel address, its prefix cut: "
                                         << asked.join(QLatin1Char(' ')).toStdString();

    const QString dir = QStringLiteral("flash/quillmeade-theme/");
    EXPECT_EQ(sim::simFileBytes(router, dir + QStringLiteral("login.html")),
              DefaultThemeBuilder::generateLoginHtml().toUtf8());
    EXPECT_TRUE(sim::simFileBytes(router, dir + QStringLiteral("quillmeade-version.txt")).startsWith("qm-status-v4\n"));
    const QList<sim::SimItem> profiles = router.items(QStringLiteral("/ip/hotspot/profile"));
    ASSERT_FALSE(profiles.isEmpty());
    for (const sim::SimItem& p : profiles)
        EXPECT_EQ(p.value(QStringLiteral("html-directory")), QStringLiteral("flash/quillmeade-theme"));
    // The router's key, seen through the tunnel, is kept in its record.
    EXPECT_TRUE(test::spinUntil([&] { return !keptKey().isEmpty(); }));
    EXPECT_EQ(keptKey(), ssh->hostKeyFingerprint());
    channel->dispose();
}

} // namespace enrolment_theme_relay_tests
} // namespace qm
