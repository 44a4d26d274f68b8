// Start-up benchmark: starts the host program several times with a fresh home,
// measures the time to its first shown frame and its resident memory at idle.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

long residentKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString host = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QM_HOST_PATH);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    std::vector<double> frameMs;
    std::vector<long> rssKb;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A runtime folder as a login session has it (the user's alone), so the
        // single-instance lock is this run's and not a shared fallback folder's.
        const QString runtime = home.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer t;
        t.start();
        p.start(host, {});
        QByteArray out;
        double ms = -1;
        while (p.state() != QProcess::NotRunning && t.elapsed() < 30000) {
            p.waitForReadyRead(50);
            out += p.readAll();
            if (out.contains("[Host] first frame")) {
                ms = t.nsecsElapsed() / 1e6;
                break;
            }
        }
        if (ms < 0) {
            std::fprintf(stderr, "run %d: no first frame\n%s\n", i, out.constData());
            return 1;
        }
        QThread::msleep(1500); // idle
        const long rss = residentKb(p.processId());
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        p.waitForFinished(10000);
        frameMs.push_back(ms);
        rssKb.push_back(rss);
        std::printf("run %d: first frame %.1f ms, resident %.1f MB, exit %d\n", i, ms, rss / 1024.0, p.exitCode());
    }
    std::sort(frameMs.begin(), frameMs.end());
    std::sort(rssKb.begin(), rssKb.end());
    std::printf("median first frame: %.1f ms (min %.1f, max %.1f)\n", frameMs[frameMs.size() / 2], frameMs.front(),
                frameMs.back());
    std::printf("median resident at idle: %.1f MB\n", rssKb[rssKb.size() / 2] / 1024.0);
    return 0;
}
