/*
 * Checks the simulator's MNDP announcements with a reader written independently of it. A Node
 * script runs as a child process and prints what it hears, and the responder announces a
 * factory-preset router to it until the router's name shows in that output. The peer must have
 * reported that it started before the first announcement goes out.
 */
#include "tests/support/test_support.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_mndp.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Another MNDP reader, node-mndp (the test peer in tools/mndp-peer), takes the
// simulator's announcements for a MikroTik's. Run by the ctest that puts this
// program in a network namespace of its own; it names the peer's script and
// modules.
TEST(SimMndpResponder, NodeMndpReadsTheAnnouncement) {
    const QString peer = qEnvironmentVariable("QM_MNDP_PEER");
    if (peer.isEmpty()) GTEST_SKIP() << "runs under the MNDP peer's ctest";
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    ASSERT_FALSE(node.isEmpty()) << "node is not installed";
    const QString modules = qEnvironmentVariable("QM_NODE_MODULES");
    // Gives 20 to 219 for the third number, so runs side by side seldom share an address; process
    // 1234 gets 1234 % 200 + 20 = 54.
    const QString listen = QStringLiteral("127.79.%1.9").arg(QCoreApplication::applicationPid() % 200 + 20);
    qm::sim::SimRouter router;
    qm::sim::applyFactoryPreset(router);
    router.setValues(QStringLiteral("/system/identity"), {{QStringLiteral("name"), QStringLiteral("Bench hAP")}});
    qm::sim::SimMndpResponder responder(router);
    ASSERT_TRUE(responder.listen(QHostAddress(QStringLiteral("127.79.1.1")), 0));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), modules);
    p.setProcessEnvironment(env);
    p.start(node, {peer, listen});
    ASSERT_TRUE(p.waitForStarted(5000));
    QByteArray out;
    ASSERT_TRUE(qm::test::spinUntil([&] {
        out += p.readAllStandardOutput();
        // The second condition ends the wait early when the peer has died.
        return out.contains("started") || p.state() == QProcess::NotRunning;
    })) << "node-mndp did not start";
    ASSERT_TRUE(out.contains("started")) << p.readAllStandardError().toStdString() << " (node-mndp installed in "
                                         << modules.toStdString() << "?)";
    // Announces again on each turn, because a single datagram may be lost.
    ASSERT_TRUE(qm::test::spinUntil([&] {
        responder.announce(QHostAddress(listen), 5678);
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
        return out.contains("Bench hAP") || p.state() == QProcess::NotRunning;
    })) << out.toStdString();
    EXPECT_TRUE(out.contains("Bench hAP")) << out.toStdString();
    EXPECT_TRUE(out.toUpper().contains("488F5A010203")) << out.toStdString();
    EXPECT_TRUE(out.contains("\"uptime\":300")) << "the preset's 5m, as seconds: " << out.toStdString();
    EXPECT_TRUE(out.contains("\"board\":\"hAP ax2\"")) << out.toStdString();
    p.waitForFinished(5000);
}

} // namespace
