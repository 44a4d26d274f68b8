// relaysim: the relay's HTTP bridge in front of table-backed simulated routers.
//   relaysim [--port 3000] [--listen 127.0.0.1] [--router ip,user,password]...
//            [--forward tunnel-ip=host:port]...   (to a router's API port, such as routersim)
//            [--fault html-502|invalid-credentials|-113|-111|-110|-104|-32|login-did-not-finish|
//                     empty-table|empty-body|close|slow] [--slow-ms 1000]
#include "core/utils/clock.h"
#include "tools/relaysim/api_router_backend.h"
#include "tools/relaysim/relay_sim.h"
#include "tools/relaysim/table_router_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("port"), QStringLiteral("Port to listen on."), QStringLiteral("port"), QStringLiteral("3000")});
    parser.addOption({QStringLiteral("listen"), QStringLiteral("Address to listen on."), QStringLiteral("address"),
                      QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("router"), QStringLiteral("A simulated router: tunnel ip,user,password."),
                      QStringLiteral("spec")});
    parser.addOption({QStringLiteral("forward"),
                      QStringLiteral("Forward a tunnel address to a RouterOS API port: ip=host:port."),
                      QStringLiteral("route")});
    parser.addOption(
        {QStringLiteral("fault"), QStringLiteral("Answer every command with this fault."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("slow-ms"), QStringLiteral("Delay of the slow fault."), QStringLiteral("ms"),
                      QStringLiteral("1000")});
    parser.process(app);

    QTextStream err(stderr);
    qm::relaysim::TableRouterBackend backend;
    QStringList routers = parser.values(QStringLiteral("router"));
    if (routers.isEmpty()) routers << QStringLiteral("10.8.0.2,admin,admin");
    for (const QString& spec : routers) {
        const QStringList parts = spec.split(QLatin1Char(','));
        if (parts.size() != 3) {
            err << "bad --router " << spec << " (want ip,user,password)\n";
            return 2;
        }
        backend.addRouter(parts[0], parts[1], parts[2]);
        backend.addRow(parts[0], QStringLiteral("/system/identity"),
                       QJsonObject{{QStringLiteral("name"), QStringLiteral("MikroTik")}});
        backend.addRow(parts[0], QStringLiteral("/interface"),
                       QJsonObject{{QStringLiteral("name"), QStringLiteral("bridge")},
                                   {QStringLiteral("type"), QStringLiteral("bridge")}});
        for (int i = 1; i <= 5; ++i) {
            backend.addRow(parts[0], QStringLiteral("/interface"),
                           QJsonObject{{QStringLiteral("name"), QStringLiteral("ether%1").arg(i)},
                                       {QStringLiteral("type"), QStringLiteral("ether")}});
        }
    }

    qm::relaysim::ApiRouterBackend forwarder(qm::Clock::system());
    const QStringList forwards = parser.values(QStringLiteral("forward"));
    for (const QString& spec : forwards) {
        const QString ip = spec.section(QLatin1Char('='), 0, 0);
        const QString target = spec.section(QLatin1Char('='), 1);
        const QString host = target.section(QLatin1Char(':'), 0, 0);
        const int port = target.section(QLatin1Char(':'), 1).toInt();
        if (ip.isEmpty() || host.isEmpty() || port <= 0 || port > 65535) {
            err << "bad --forward " << spec << " (want ip=host:port)\n";
            return 2;
        }
        forwarder.route(ip, host, quint16(port));
    }
    qm::relaysim::RouterBackend& chosen =
        forwards.isEmpty() ? static_cast<qm::relaysim::RouterBackend&>(backend) : forwarder;
    qm::relaysim::RelaySim relay(chosen);
    if (parser.isSet(QStringLiteral("fault"))) {
        const auto fault = qm::relaysim::relayFaultFromName(parser.value(QStringLiteral("fault")));
        if (!fault) {
            err << "unknown fault " << parser.value(QStringLiteral("fault")) << "\n";
            return 2;
        }
        relay.setStandingFault(fault);
    }
    relay.setSlowDelay(std::chrono::milliseconds(parser.value(QStringLiteral("slow-ms")).toInt()));
    if (!relay.listen(quint16(parser.value(QStringLiteral("port")).toUInt()),
                      QHostAddress(parser.value(QStringLiteral("listen"))))) {
        err << "cannot listen on port " << parser.value(QStringLiteral("port")) << "\n";
        return 1;
    }
    err << "relaysim listening on " << relay.baseAddress() << "\n";
    err.flush();
    return app.exec();
}
