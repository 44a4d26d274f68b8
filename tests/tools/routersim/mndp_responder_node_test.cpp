#include "tests/support/test_support.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_mndp.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Another MNDP reader (the npm package node-mndp) takes the simulator's
// announcements for a MikroTik's. It only listens; nothing is sent but the
// announcement to its loopback address.
TEST(SimMndpResponder, NodeMndpReadsTheAnnouncement) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    ASSERT_FALSE(node.isEmpty()) << "node is not installed";
    const QString modules = qEnvironmentVariable("QM_NODE_MODULES", QStringLiteral("/opt/qm-node/node_modules"));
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
    const QString script =
        QStringLiteral("const {NodeMndp} = require('node-mndp');"
                       "const d = new NodeMndp({host: process.argv[1], port: 5678, version: 'udp4'});"
                       "d.on('started', () => console.log('started'));"
                       "d.on('deviceFound', x => { console.log(JSON.stringify(x)); process.exit(0); });"
                       "d.on('error', e => { console.error(String(e)); process.exit(2); });"
                       "d.start(); setTimeout(() => process.exit(3), 10000);");
    p.start(node, {QStringLiteral("-e"), script, listen});
    ASSERT_TRUE(p.waitForStarted(5000));
    QByteArray out;
    ASSERT_TRUE(qm::test::spinUntil([&] {
        out += p.readAllStandardOutput();
        return out.contains("started") || p.state() == QProcess::NotRunning;
    })) << "node-mndp did not start";
    ASSERT_TRUE(out.contains("started")) << p.readAllStandardError().toStdString() << " (node-mndp installed in "
                                         << modules.toStdString() << "?)";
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
