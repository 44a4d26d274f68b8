// The standalone routersim program as the README starts it: a factory-reset
// router where its state file holds nothing, the state file's own menus kept,
// and a hotspot login sent to it while it runs.
#include "tools/routersim/sim_remote_login.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qm::routersim_program_tests {
namespace {

// QM_ROUTERSIM_BINARY names the program from this test program's folder.
QString simBinary() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(QM_ROUTERSIM_BINARY);
}

// One running routersim on a port the system picks.
class RunningSim {
public:
    explicit RunningSim(const QString& stateFile) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(simBinary(), {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                     QStringLiteral("--user"), QStringLiteral("admin"), QStringLiteral("--password"),
                                     QStringLiteral("secret"), QStringLiteral("--state"), stateFile});
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray out;
        while (process_.waitForReadyRead(20'000)) {
            out += process_.readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                port_ = static_cast<quint16>(m.captured(1).toUInt());
                break;
            }
        }
    }
    ~RunningSim() { stop(); }
    // Ends it as a terminal's Ctrl+C would, so it saves its state.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(20'000)) process_.kill();
        process_.waitForFinished();
    }
    quint16 port() const { return port_; }
    sim::RemoteApiAnswer call(const QStringList& words) const {
        return sim::simApiCall(QHostAddress::LocalHost, port_, QStringLiteral("admin"), QStringLiteral("secret"),
                               words);
    }
    QList<QStringList> rows(const QString& menu) const {
        QList<QStringList> out;
        for (const QStringList& s : call({menu + QStringLiteral("/print")}).sentences)
            if (s.value(0) == QLatin1String("!re")) out << s;
        return out;
    }

private:
    QProcess process_;
    quint16 port_ = 0;
};

QString field(const QStringList& sentence, const QString& name) {
    const QString prefix = QLatin1Char('=') + name + QLatin1Char('=');
    for (const QString& w : sentence)
        if (w.startsWith(prefix)) return w.mid(prefix.size());
    return {};
}

QStringList fieldOfRows(const QList<QStringList>& rows, const QString& name) {
    QStringList out;
    for (const QStringList& r : rows) out << field(r, name);
    return out;
}

} // namespace

// A fresh start answers the menus the add flow and plans write; after a
// restart on the same file the changes made there are still there, and the
// menus are not filled a second time.
TEST(RouterSimProgram, AFreshStartIsAFactoryResetRouterAndItsStateFileKeepsWhatItHolds) {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("sim.json"));
    {
        RunningSim sim(state);
        ASSERT_NE(sim.port(), 0);
        for (const char* menu : {"/interface/wireguard", "/interface/wireguard/peers", "/ip/address", "/ip/hotspot",
                                 "/ip/hotspot/profile", "/ip/hotspot/user", "/ip/hotspot/user/profile",
                                 "/ip/firewall/nat", "/system/script", "/system/scheduler", "/interface/bridge"}) {
            const sim::RemoteApiAnswer answer = sim.call({QString::fromLatin1(menu) + QStringLiteral("/print")});
            EXPECT_TRUE(answer.ok) << menu << ": " << answer.error.toStdString();
        }
        EXPECT_EQ(fieldOfRows(sim.rows(QStringLiteral("/ip/address")), QStringLiteral("address")),
                  QStringList{QStringLiteral("192.168.88.1/24")});
        EXPECT_TRUE(fieldOfRows(sim.rows(QStringLiteral("/ip/hotspot/user/profile")), QStringLiteral("name"))
                        .contains(QStringLiteral("default")));
        // The WireGuard interface shows the public key of the key it was given.
        const sim::RemoteApiAnswer added =
            sim.call({QStringLiteral("/interface/wireguard/add"), QStringLiteral("=name=quillmeade"),
                      QStringLiteral("=private-key=YNk0ncwGsPQd6IQmIrKtunbhxEwTHoC8c03UJ2oGoWM=")});
        ASSERT_TRUE(added.ok) << added.error.toStdString();
        const auto wg = sim.rows(QStringLiteral("/interface/wireguard"));
        ASSERT_EQ(wg.size(), 1);
        EXPECT_FALSE(field(wg.first(), QStringLiteral("public-key")).isEmpty());
        // The shop's own address plan replaces the default one.
        const QString id = field(sim.rows(QStringLiteral("/ip/address")).first(), QStringLiteral(".id"));
        ASSERT_TRUE(sim.call({QStringLiteral("/ip/address/remove"), QStringLiteral("=.id=") + id}).ok);
        ASSERT_TRUE(sim.call({QStringLiteral("/ip/address/add"), QStringLiteral("=address=10.9.9.1/24"),
                              QStringLiteral("=interface=ether2")})
                        .ok);
        sim.stop();
    }
    RunningSim again(state);
    ASSERT_NE(again.port(), 0);
    EXPECT_EQ(fieldOfRows(again.rows(QStringLiteral("/ip/address")), QStringLiteral("address")),
              QStringList{QStringLiteral("10.9.9.1/24")});
    EXPECT_EQ(fieldOfRows(again.rows(QStringLiteral("/interface/wireguard")), QStringLiteral("name")),
              QStringList{QStringLiteral("quillmeade")});
    EXPECT_EQ(fieldOfRows(again.rows(QStringLiteral("/ip/hotspot/user/profile")), QStringLiteral("name"))
                  .count(QStringLiteral("default")),
              1);
}

// "--connect ... --hotspot-login" logs a user in on the running simulator:
// its active list shows the session; an unknown user is refused with the reason.
TEST(RouterSimProgram, AHotspotLoginFromTheCommandLineReachesTheRunningSimulator) {
    QTemporaryDir dir;
    RunningSim sim(dir.filePath(QStringLiteral("sim.json")));
    ASSERT_NE(sim.port(), 0);
    ASSERT_TRUE(sim.call({QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=K7P2QX"),
                          QStringLiteral("=password="), QStringLiteral("=profile=default")})
                    .ok);
    const QString at = QStringLiteral("127.0.0.1:%1").arg(sim.port());
    struct Case {
        const char* user;
        int exitCode;
        const char* stderrHas;
    };
    for (const Case& c : {Case{"K7P2QX", 0, ""}, Case{"NOSUCH", 1, "login refused"}}) {
        SCOPED_TRACE(c.user);
        QProcess login;
        login.start(simBinary(),
                    {QStringLiteral("--connect"), at, QStringLiteral("--password"), QStringLiteral("secret"),
                     QStringLiteral("--hotspot-login"), QString::fromLatin1(c.user), QStringLiteral("--mac"),
                     QStringLiteral("AA:BB:CC:00:00:42")});
        ASSERT_TRUE(login.waitForFinished(20'000));
        EXPECT_EQ(login.exitCode(), c.exitCode);
        EXPECT_TRUE(login.readAllStandardError().contains(c.stderrHas));
    }
    const auto active = sim.rows(QStringLiteral("/ip/hotspot/active"));
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(field(active.first(), QStringLiteral("user")), QStringLiteral("K7P2QX"));
    EXPECT_EQ(field(active.first(), QStringLiteral("mac-address")), QStringLiteral("AA:BB:CC:00:00:42"));
}

// What the VLAN migration needs of the program: a second bridge VLAN row of an
// id is refused; a backup saved and loaded brings the router back to the save
// and restarts it; once it is up, the schedulers that start at startup run.
TEST(RouterSimProgram, ABackupLoadRestoresTheSaveAndTheRouterStartsAgain) {
    QTemporaryDir dir;
    RunningSim sim(dir.filePath(QStringLiteral("sim.json")));
    ASSERT_NE(sim.port(), 0);
    const sim::RemoteApiAnswer first = sim.call({QStringLiteral("/interface/bridge/vlan/add"),
                                                 QStringLiteral("=bridge=bridge"), QStringLiteral("=vlan-ids=10")});
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_EQ(sim.call({QStringLiteral("/interface/bridge/vlan/add"), QStringLiteral("=bridge=bridge"),
                        QStringLiteral("=vlan-ids=10")})
                  .error,
              QStringLiteral("failure: vlan 10 already added to bridge bridge"));
    ASSERT_TRUE(sim.call({QStringLiteral("/system/scheduler/add"), QStringLiteral("=name=at-boot"),
                          QStringLiteral("=start-time=startup"), QStringLiteral("=interval=0s"),
                          QStringLiteral("=on-event=/ip address add address=10.7.7.1/24 interface=ether3")})
                    .ok);
    const sim::RemoteApiAnswer saved = sim.call(
        {QStringLiteral("/system/backup/save"), QStringLiteral("=name=before"), QStringLiteral("=dont-encrypt=yes")});
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_TRUE(fieldOfRows(sim.rows(QStringLiteral("/file")), QStringLiteral("name"))
                    .contains(QStringLiteral("before.backup")));
    ASSERT_TRUE(sim.call({QStringLiteral("/ip/address/add"), QStringLiteral("=address=10.9.9.1/24"),
                          QStringLiteral("=interface=ether2")})
                    .ok);
    const sim::RemoteApiAnswer loaded = sim.call(
        {QStringLiteral("/system/backup/load"), QStringLiteral("=name=before.backup"), QStringLiteral("=password=")});
    EXPECT_TRUE(loaded.ok || loaded.error.isEmpty()) << loaded.error.toStdString();
    // Down for a few seconds, then up with the saved state and the startup entry run.
    QStringList addresses;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20'000 && !addresses.contains(QStringLiteral("10.7.7.1/24"))) {
        QTest::qWait(250);
        addresses = fieldOfRows(sim.rows(QStringLiteral("/ip/address")), QStringLiteral("address"));
    }
    EXPECT_TRUE(addresses.contains(QStringLiteral("10.7.7.1/24"))) << addresses.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(addresses.contains(QStringLiteral("10.9.9.1/24"))) << "the change after the save is gone";
    EXPECT_EQ(sim.call({QStringLiteral("/system/backup/load"), QStringLiteral("=name=missing.backup"),
                        QStringLiteral("=password=")})
                  .error,
              QStringLiteral("failure: no such file"));
}

} // namespace qm::routersim_program_tests
