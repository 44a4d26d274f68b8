// routersim: a RouterOS API server over an in-memory router, to try the program
// without a router.
//   routersim --listen ADDR:PORT --user U --password P [--state FILE] [--ssh-port PORT]
//     (also answers MNDP on UDP 5678 of the address and announces itself every 5 s;
//     runs its scheduler; a backup load restarts it, down for 3 s)
//   routersim --check-script FILE
//   routersim --state FILE --hotspot-login USER [--address A] [--mac M] [--interface I]
//   routersim --connect ADDR:PORT --hotspot-login USER [--user U --password P] [--address A] [--mac M]
// A router started without a state file, or a state file without some of its
// menus, is a factory-reset router there.
#include "core/utils/clock.h"
#include "tools/routersim/sim_system.h"
#include "tools/routersim/script/ros_script_parser.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_mndp.h"
#include "tools/routersim/sim_presets.h"
#include "tools/routersim/sim_traffic.h"
#include "tools/routersim/sim_remote_login.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_scheduler.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_ssh.h"
#include "tools/routersim/sim_state_saver.h"
#include "tools/routersim/sim_tunnel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

int checkScriptFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(path), qPrintable(f.errorString()));
        return 2;
    }
    const QString source = QString::fromUtf8(f.readAll());
    if (const auto error = qm::sim::checkScript(source)) {
        std::fprintf(stderr, "%d:%d: %s\n", error->line, error->column, error->reason.toUtf8().constData());
        return 1;
    }
    return 0;
}

// "ADDR:PORT" read into its parts; false when it is not one.
bool splitHostPort(const QString& where, QHostAddress& address, quint16& port) {
    const qsizetype colon = where.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint p = colon < 0 ? 0 : where.mid(colon + 1).toUInt(&ok);
    address = QHostAddress(colon < 0 ? where : where.left(colon));
    if (!ok || p > 65535 || address.isNull()) return false;
    port = static_cast<quint16>(p);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("routersim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("RouterOS API simulator"));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and port to listen on."),
                                    QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:8728"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("API user name."), QStringLiteral("U"),
                                  QStringLiteral("admin"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("API password."), QStringLiteral("P"));
    const QCommandLineOption state(QStringLiteral("state"),
                                   QStringLiteral("JSON file the tables are loaded from and saved to."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption checkScript(QStringLiteral("check-script"),
                                         QStringLiteral("Parse a RouterOS script and report the first error."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption hotspotLogin(
        QStringLiteral("hotspot-login"),
        QStringLiteral("Log a hotspot user in (on the state file, or with --connect on a running "
                       "simulator), run the profile's on-login script, print its log lines and exit."),
        QStringLiteral("USER"));
    const QCommandLineOption loginAddress(QStringLiteral("address"), QStringLiteral("Client address of the login."),
                                          QStringLiteral("A"), QStringLiteral("10.5.50.10"));
    const QCommandLineOption loginMac(QStringLiteral("mac"), QStringLiteral("Client MAC address of the login."),
                                      QStringLiteral("M"), QStringLiteral("AA:BB:CC:00:00:01"));
    const QCommandLineOption loginInterface(QStringLiteral("interface"),
                                            QStringLiteral("Interface the client came in on."), QStringLiteral("I"),
                                            QStringLiteral("bridge-hotspot"));
    const QCommandLineOption sshPort(QStringLiteral("ssh-port"),
                                     QStringLiteral("Also serve SSH and SFTP on this port of the address (the "
                                                    "host key is new at every start)."),
                                     QStringLiteral("PORT"));
    const QCommandLineOption connectTo(QStringLiteral("connect"),
                                       QStringLiteral("With --hotspot-login: the API address of a running simulator."),
                                       QStringLiteral("ADDR:PORT"));
    parser.addOptions({listen, user, password, state, checkScript, hotspotLogin, loginAddress, loginMac, loginInterface,
                       sshPort, connectTo});
    parser.process(app);

    if (parser.isSet(checkScript)) return checkScriptFile(parser.value(checkScript));
    if (parser.isSet(hotspotLogin) && parser.isSet(connectTo)) {
        QHostAddress host;
        quint16 apiPort = 0;
        if (!splitHostPort(parser.value(connectTo), host, apiPort)) {
            std::fprintf(stderr, "--connect wants ADDR:PORT, got %s\n", qPrintable(parser.value(connectTo)));
            return 2;
        }
        qm::sim::HotspotLogin login;
        login.user = parser.value(hotspotLogin);
        login.address = parser.value(loginAddress);
        login.macAddress = parser.value(loginMac);
        login.interface = parser.value(loginInterface);
        const qm::sim::RemoteLoginAnswer answer =
            qm::sim::remoteHotspotLogin(host, apiPort, parser.value(user), parser.value(password), login);
        for (const qm::sim::RosLogLine& line : answer.log)
            std::printf("%s: %s\n", qPrintable(line.level), line.message.toUtf8().constData());
        if (!answer.ok) {
            std::fprintf(stderr, "%s\n", answer.error.toUtf8().constData());
            return 1;
        }
        return 0;
    }
    if (parser.isSet(hotspotLogin)) {
        qm::sim::SimRouter router;
        const QString stateFile = parser.value(state);
        QString error;
        if (!stateFile.isEmpty() && QFileInfo::exists(stateFile) && !router.loadFile(stateFile, &error)) {
            std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(stateFile), qPrintable(error));
            return 2;
        }
        qm::sim::HotspotLogin login;
        login.user = parser.value(hotspotLogin);
        login.address = parser.value(loginAddress);
        login.macAddress = parser.value(loginMac);
        login.interface = parser.value(loginInterface);
        qm::sim::installTunnelFetches(router);
        const qm::sim::HotspotLoginResult result = qm::sim::hotspotLogin(router, login);
        for (const qm::sim::RosLogLine& line : result.log)
            std::printf("%s: %s\n", qPrintable(line.level), line.message.toUtf8().constData());
        if (result.scriptError)
            std::fprintf(stderr, "on-login stopped at %d:%d: %s\n", result.scriptError->line,
                         result.scriptError->column, result.scriptError->reason.toUtf8().constData());
        if (!stateFile.isEmpty() && !router.saveFile(stateFile, &error)) {
            std::fprintf(stderr, "cannot save %s: %s\n", qPrintable(stateFile), qPrintable(error));
            return 2;
        }
        if (!result.accepted) {
            std::fprintf(stderr, "login refused: %s\n", qPrintable(result.refusal));
            return 1;
        }
        return result.scriptError ? 1 : 0;
    }

    const QString where = parser.value(listen);
    QHostAddress address;
    quint16 port = 0;
    if (!splitHostPort(where, address, port)) {
        std::fprintf(stderr, "--listen wants ADDR:PORT, got %s\n", qPrintable(where));
        return 2;
    }

    qm::sim::SimRouter router;
    const QString stateFile = parser.value(state);
    if (!stateFile.isEmpty() && QFileInfo::exists(stateFile)) {
        QString error;
        if (!qm::sim::startFromState(router, stateFile, &error)) {
            std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(stateFile), qPrintable(error));
            return 2;
        }
    }
    // A router has its clock, scheduler and scripts; a fresh one starts at the computer's time.
    if (!router.hasMenu(QStringLiteral("/system/clock")))
        qm::sim::setRouterClock(router, QDateTime::currentDateTime(), qm::sim::SimDateForm::v7);
    qm::sim::defineSystemMenus(router);
    // Changes reach the state file at most once a second, and at exit (also on SIGINT and SIGTERM).
    std::unique_ptr<qm::sim::SimStateSaver> saver;
    if (!stateFile.isEmpty()) {
        saver = std::make_unique<qm::sim::SimStateSaver>(router, stateFile, qm::Clock::system());
        router.setChangeListener([s = saver.get()] { s->changed(); });
        qm::sim::quitOnTerminationSignals();
    }

    qm::sim::RouterSimServer server(router, qm::Clock::system());
    qm::sim::SimSshServer ssh(router);
    // A plausible router: identity, resource, routerboard, licence, ports and
    // /user. A password changed through the program (and kept in the state
    // file) wins over --password.
    const QString login = parser.value(user);
    const QString saved = qm::sim::storedPassword(router, login);
    const QString effective = saved.isEmpty() ? parser.value(password) : saved;
    qm::sim::seedPlausibleRouter(
        router, login, effective, [&server, &ssh, login, stateFile, s = saver.get()](const QString& next) {
            server.setCredentials(login, next);
            ssh.setCredentials(login, next);
            if (!s) return;
            // A new password is kept at once.
            s->changed();
            QString error;
            if (!s->flush(&error))
                std::fprintf(stderr, "cannot save %s: %s\n", qPrintable(stateFile), qPrintable(error));
        });
    server.setCredentials(login, effective);
    ssh.setCredentials(login, effective);
    // What the state does not hold is as a factory reset leaves it.
    qm::sim::applyFactoryPresetWhereMissing(router);
    qm::sim::installSimHotspotLoginCommand(router);
    // A voucher's first use reaches the relay through the tunnel the add built.
    qm::sim::installTunnelFetches(router);
    // Counters that move while the program runs, so there is use to record and a speed to show.
    qm::sim::SimTraffic::run(server).addStandaloneRates();
    // Bridge VLAN rows as RouterOS keeps them, backups that restart the router
    // when loaded, and the scheduler on the computer's clock (the router's
    // clock moves with it; startup entries run after each restart).
    qm::sim::installLanBridge(router);
    qm::sim::installBackups(server, std::chrono::seconds(3));
    qm::sim::SimSchedulers schedulers(router, qm::Clock::system(), qm::sim::SimRouterClock::follows);
    schedulers.followRestarts(server);
    if (!saved.isEmpty() && saved != parser.value(password))
        std::printf("routersim: %s logs in with the password kept in %s\n", qPrintable(login), qPrintable(stateFile));
    if (!server.listen(address, port)) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", qPrintable(where), qPrintable(server.errorString()));
        return 2;
    }
    std::printf("routersim listening on %s:%u\n", qPrintable(address.toString()), server.port());
    // Neighbour discovery as a router does it: answers probes and announces
    // itself to the broadcast address, on loopback to 127.255.255.255, which
    // every socket of this computer bound to port 5678 on any address receives.
    qm::sim::SimMndpResponder mndp(router);
    QTimer announcements;
    if (mndp.listen(address)) {
        const QHostAddress everyone = address.isLoopback() ? QHostAddress(QStringLiteral("127.255.255.255"))
                                                           : QHostAddress(QHostAddress::Broadcast);
        QObject::connect(&announcements, &QTimer::timeout, &mndp, [&mndp, everyone] { mndp.announce(everyone); });
        announcements.start(5000);
        mndp.announce(everyone);
        std::printf("routersim MNDP on %s:5678\n", qPrintable(address.toString()));
    } else {
        std::printf("routersim: MNDP not served, UDP port 5678 of %s is taken\n", qPrintable(address.toString()));
    }
    if (parser.isSet(sshPort)) {
        bool sshOk = false;
        const uint sshAt = parser.value(sshPort).toUInt(&sshOk);
        if (!sshOk || sshAt > 65535 || !ssh.listen(address, static_cast<quint16>(sshAt))) {
            std::fprintf(stderr, "cannot serve SSH on port %s: %s\n", qPrintable(parser.value(sshPort)),
                         qPrintable(ssh.errorString()));
            return 2;
        }
        std::printf("routersim SSH on %s:%u, host key %s\n", qPrintable(address.toString()), ssh.port(),
                    qPrintable(ssh.hostKeyFingerprint()));
    }
    std::fflush(stdout);
    const int status = app.exec();
    router.setChangeListener({});
    saver.reset();
    return status;
}
