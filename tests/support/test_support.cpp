#include "tests/support/test_support.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#endif

namespace qm::test {

namespace {

// What this process still has on its way without the clock moving: bytes in a
// loopback connection between two of its own sockets that the kernel has not
// delivered yet (on a loaded machine delivery waits for a core), bytes
// delivered and not read, connections not accepted or not made yet, pipes with
// output unread, and busy workers of the global pool.
struct InFlight {
    std::vector<std::pair<int, qint64>> fds; // descriptor, bytes on their way
    int workers = 0;
    bool any() const { return workers > 0 || !fds.empty(); }
    bool operator==(const InFlight&) const = default;
};

#ifdef Q_OS_LINUX
// The kernel's connection states (net/tcp_states.h).
constexpr int kTcpEstablished = 1;
constexpr int kTcpSynSent = 2;
constexpr int kTcpSynReceived = 3;

struct Endpoint {
    QByteArray local;
    QByteArray peer;
    quint64 sent = 0;
    quint64 received = 0;
    int fd = -1;
};

QByteArray addressOf(int fd, bool peer) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (rc != 0) return {};
    return QByteArray(reinterpret_cast<const char*>(&a), static_cast<int>(len));
}

void scanDescriptor(int fd, InFlight& out, std::vector<Endpoint>& tcp) {
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return;
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) out.fds.emplace_back(fd, unread);
        return;
    }
    if (type != SOCK_STREAM) return;
    int listening = 0;
    len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) out.fds.emplace_back(fd, -1);
        return;
    }
    int unread = 0;
    if (::ioctl(fd, SIOCINQ, &unread) == 0 && unread > 0) {
        out.fds.emplace_back(fd, unread);
        return;
    }
    tcp_info info{};
    len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return;
    if (info.tcpi_state == kTcpSynSent || info.tcpi_state == kTcpSynReceived) {
        out.fds.emplace_back(fd, -2);
        return;
    }
    if (info.tcpi_state != kTcpEstablished) return;
    tcp.push_back({addressOf(fd, false), addressOf(fd, true), info.tcpi_bytes_sent, info.tcpi_bytes_received, fd});
}

InFlight inFlight() {
    InFlight out;
    out.workers = QThreadPool::globalInstance()->activeThreadCount();
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return out;
    const int own = ::dirfd(dir);
    std::vector<Endpoint> tcp;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != own) scanDescriptor(fd, out, tcp);
    }
    ::closedir(dir);
    // Both ends ours: what one end sent and the other has not received is still in the kernel.
    std::map<QByteArray, const Endpoint*> byLocal;
    for (const Endpoint& e : tcp)
        if (!e.local.isEmpty()) byLocal.emplace(e.local, &e);
    for (const Endpoint& e : tcp) {
        const auto peer = byLocal.find(e.peer);
        if (peer != byLocal.end() && e.sent > peer->second->received)
            out.fds.emplace_back(e.fd, static_cast<qint64>(e.sent - peer->second->received));
    }
    return out;
}
#else
InFlight inFlight() {
    InFlight out;
    out.workers = QThreadPool::globalInstance()->activeThreadCount();
    return out;
}
#endif

// What `now` holds beyond `base`: an entry unchanged since `base` was taken (a socket or worker another test
// left behind) does not count.
InFlight beyond(InFlight now, const InFlight& base) {
    std::erase_if(now.fds, [&](const std::pair<int, qint64>& e) {
        return std::find(base.fds.begin(), base.fds.end(), e) != base.fds.end();
    });
    now.workers = std::max(0, now.workers - base.workers);
    return now;
}

// Handles every event that is ready, until a pass finds none.
void drainReady() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int i = 0; i < 10'000; ++i) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
}

// Lets what is on its way arrive before the clock moves. False once `done` holds. What stays unchanged for
// `stuck` (a peer that reads nothing by design, a worker waiting for the clock) no longer holds the clock, nor
// does anything once `limit` has passed.
bool settleInFlight(const std::function<bool()>& done, std::chrono::milliseconds stuck, const QDeadlineTimer& limit,
                    const InFlight& base) {
    drainReady();
    InFlight last = beyond(inFlight(), base);
    if (done()) return false;
    if (!last.any()) return true;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    QElapsedTimer same;
    same.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        drainReady();
        if (done()) return false;
        InFlight now = beyond(inFlight(), base);
        if (!now.any() || limit.hasExpired()) return true;
        if (!(now == last)) {
            last = std::move(now);
            same.restart();
        } else if (same.elapsed() >= stuck.count()) {
            return true;
        }
    }
}

} // namespace

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    if (done()) return true;
    // Sleeps until an event comes (processEvents with a time limit never
    // waits, so the loop would spin a core the peers need); the tick looks
    // again at conditions no event announces, such as another thread's work.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(2);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool drive(FakeClock& clock, const std::function<bool()>& done, std::chrono::milliseconds within,
           DrivePatience patience) {
    QDeadlineTimer limit(patience.total);
    const InFlight base = inFlight();
    for (int round = 0; round < patience.moves && !done(); ++round) {
        if (limit.hasExpired()) return false;
        const bool ready = spinUntil(
            [&] {
                const auto next = clock.nextDueIn();
                return done() || (next && *next <= within);
            },
            std::min(patience.quiet, std::chrono::milliseconds(std::max<qint64>(limit.remainingTime(), 0))));
        if (!ready) return false;
        if (done()) break;
        // A deadline passes only when nothing is left on its way to answer first.
        if (!settleInFlight(done, patience.stuck, limit, base)) break;
        const auto next = clock.nextDueIn();
        if (!next || *next > within) continue;
        clock.advance(*next);
    }
    return done();
}

namespace detail {

void abandonRun(std::chrono::milliseconds limit) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("?");
    ADD_FAILURE() << "test::run: the task did not end within "
                  << QString::number(static_cast<double>(limit.count()) / 1000.0).toStdString()
                  << " s of real time; the program ends here, as the task would resume into the test once it is gone";
    std::fprintf(stdout, "[  FAILED  ] %s (the task did not end)\n", name.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace detail

void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString sourceDir() { return qEnvironmentVariable("QM_SOURCE_DIR"); }

} // namespace qm::test
