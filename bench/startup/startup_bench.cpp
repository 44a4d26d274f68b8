// Start-up benchmark: starts the host program several times with a fresh home,
// measures the time to its first shown frame and its resident memory at idle,
// each beside a Qt window of the same size showing one line of text, a bare
// one and the start-up's floor (the text window with only what the start-up
// must hold by its idle), started in turn with it.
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
#include <string>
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

struct Run {
    double frameMs = -1;
    long rssKb = -1;
};

// One start of `program` with a fresh home: its first frame, then its
// resident memory after 1.5 s at idle.
Run startOnce(const QString& program) {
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
    p.start(program, {});
    QByteArray out;
    Run run;
    while (p.state() != QProcess::NotRunning && t.elapsed() < 30000) {
        p.waitForReadyRead(50);
        out += p.readAll();
        if (out.contains("[Host] first frame")) {
            run.frameMs = t.nsecsElapsed() / 1e6;
            break;
        }
    }
    if (run.frameMs < 0) {
        std::fprintf(stderr, "%s: no first frame\n%s\n", qPrintable(program), out.constData());
        p.kill();
        p.waitForFinished(10000);
        return run;
    }
    QThread::msleep(1500); // idle
    run.rssKb = residentKb(p.processId());
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    p.waitForFinished(10000);
    return run;
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return "?";
    return f.readAll().split(' ').mid(0, 3).join(' ').toStdString();
}

// The host beside the window with one line of text.
constexpr double kFrameLimit = 1.5;
constexpr double kResidentLimit = 1.2;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString host = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QM_HOST_PATH);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const QString bare = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(QM_BARE_WINDOW_PATH);
    const QString text = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral(QM_TEXT_WINDOW_PATH);
    const QString floor = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral(QM_FLOOR_WINDOW_PATH);
    const std::string loadAtStart = loadAverage();
    std::vector<double> frameMs, bareFrameMs, textFrameMs;
    std::vector<long> rssKb, bareRssKb, textRssKb;
    std::vector<double> floorFrameMs;
    std::vector<long> floorRssKb;
    // The three take turns, so the machine's load weighs on each alike.
    for (int i = 0; i < runs; ++i) {
        const Run h = startOnce(host);
        if (h.frameMs < 0) return 1;
        const Run b = startOnce(bare);
        if (b.frameMs < 0) return 1;
        const Run t = startOnce(text);
        if (t.frameMs < 0) return 1;
        const Run fl = startOnce(floor);
        if (fl.frameMs < 0) return 1;
        floorFrameMs.push_back(fl.frameMs);
        floorRssKb.push_back(fl.rssKb);
        frameMs.push_back(h.frameMs);
        rssKb.push_back(h.rssKb);
        bareFrameMs.push_back(b.frameMs);
        bareRssKb.push_back(b.rssKb);
        textFrameMs.push_back(t.frameMs);
        textRssKb.push_back(t.rssKb);
        std::printf("run %d: first frame %.1f ms, resident %.1f MB; bare window %.1f ms, %.1f MB; with a line of text "
                    "%.1f ms, %.1f MB; the floor %.1f ms, %.1f MB (load average %s)\n",
                    i, h.frameMs, h.rssKb / 1024.0, b.frameMs, b.rssKb / 1024.0, t.frameMs, t.rssKb / 1024.0,
                    fl.frameMs, fl.rssKb / 1024.0, loadAverage().c_str());
    }
    const double f = median(frameMs), bf = median(bareFrameMs);
    const double r = median(rssKb) / 1024.0, br = median(bareRssKb) / 1024.0;
    const double tf = median(textFrameMs), tr = median(textRssKb) / 1024.0;
    const double ff = median(floorFrameMs), fr = median(floorRssKb) / 1024.0;
    std::printf("median first frame: %.1f ms (min %.1f, max %.1f)\n", f,
                *std::min_element(frameMs.begin(), frameMs.end()), *std::max_element(frameMs.begin(), frameMs.end()));
    std::printf("median resident at idle: %.1f MB\n", r);
    // The limits are set beside the window with one line of text: what a
    // window that shows text costs at the least, fonts included.
    std::printf("Figures beside their targets (load average %s at the start, %s at the end):\n", loadAtStart.c_str(),
                loadAverage().c_str());
    std::printf("  first frame: %.1f ms, the window with one line of text: %.1f ms, %.2fx (target under %.2fx) %s\n", f,
                tf, f / tf, kFrameLimit, f / tf < kFrameLimit ? "within" : "OVER");
    std::printf(
        "  resident at idle: %.1f MB, the window with one line of text: %.1f MB, %.2fx (target under %.2fx) %s\n", r,
        tr, r / tr, kResidentLimit, r / tr < kResidentLimit ? "within" : "OVER");
    // What the host's start-up must hold by its idle, without any of its code.
    std::printf("  the start-up's floor (the window with one line of text, SQLite asked once, a network manager and the "
                "first page's faces): first frame %.1f ms, resident %.1f MB, %.2fx and %.2fx the window with one line of "
                "text; the host is %.2fx and %.2fx of it\n",
                ff, fr, ff / tf, fr / tr, f / ff, r / fr);
    // The floor: the bare window, which draws no text.
    std::printf(
        "  for reference, the bare Qt window: first frame %.1f ms, resident %.1f MB; the host is %.2fx and %.2fx "
        "of it, the window with one line of text %.2fx and %.2fx\n",
        bf, br, f / bf, r / br, tf / bf, tr / br);
    return 0;
}
