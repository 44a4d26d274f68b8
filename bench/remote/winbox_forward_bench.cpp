// 10 MiB written through a WinBox forward and read back from a loopback echo
// listener behind a local OpenSSH server playing the relay (limit 2 s). The
// figure is printed with its limit as the counter "limit_ms".
#include "features/winbox/service/winbox_forward_service.h"

#include "platform/credentials/credential_store.h"
#include "tests/support/sshd_fixture.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace winbox_forward_bench {

// Opens a forward through a local SSH server to an echo listener, then times sending a block into
// its local port and reading the same number of bytes back. The echo side runs on its own threads,
// while the client uses one thread to write and the calling one to read. The SSH set-up is done
// before the loop, but each pass makes a new connection through the forward. Threads and sockets
// are ended in a fixed order afterwards.
constexpr qsizetype kBytes = 10 * 1024 * 1024;

// The port is left at zero, so the system picks a free one; `getsockname` then reads it back for
// the caller, who owns the returned descriptor.
int listenLoopback(quint16* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

void echoLoop(int listener) {
    for (;;) {
        const int c = ::accept(listener, nullptr, nullptr);
        // A failed accept is the way out: shutting the listener down makes the blocked call
        // return, so the thread can be joined.
        if (c < 0) return;
        // One thread per connection keeps the loop free to accept the next. It ends itself when
        // the peer closes or a send falls short.
        std::thread([c] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0 || ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            ::close(c);
        }).detach();
    }
}

// Returns the number of bytes echoed, or 0 if the connection fails. It counts bytes and does not
// compare their content.
qsizetype echoThrough(quint16 port, const QByteArray& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    // Writing and reading must overlap. With 10 MiB sent first, the echo would block on replies
    // nobody reads, stop receiving, and both sides would wait on each other.
    std::thread writer([fd, &bytes] {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0) break;
            // A send may take only part of the data, so the next one continues from where it
            // stopped.
            at += n;
        }
    });
    qsizetype got = 0;
    char buf[65536];
    while (got < bytes.size()) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got += n;
    }
    // The writer still uses the descriptor and the caller's bytes, so it is joined before either
    // goes away.
    writer.join();
    ::close(fd);
    return got;
}

void BM_WinboxForward(benchmark::State& state) {
    // The application object keeps a reference to `argc`, so the variable must outlive it. It is
    // created here because `BENCHMARK_MAIN` makes none.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    quint16 echoPort = 0;
    const int listener = listenLoopback(&echoPort);
    std::thread echo([listener] { echoLoop(listener); });
    qm::test::LocalSshd jump;
    QString error;
    if (!jump.start(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        ::shutdown(listener, SHUT_RDWR);
        // A thread that is still joinable when destroyed ends the process, so this early exit also
        // has to stop and join the echo thread.
        echo.join();
        return;
    }
    qm::InMemoryCredentialStore store;
    // The key must be in the store before the forward is opened, since the relay login depends on
    // it.
    QCoro::waitFor(store.write(QString::fromLatin1(qm::RelaySshAccount::kPrivateKeyCredential), jump.clientKey()));
    qm::WinboxForwardDeps deps;
    deps.relay.credentials = &store;
    deps.relay.relay = [&jump] {
        qm::RelaySshAccount a;
        a.host = QStringLiteral("127.0.0.1");
        a.port = jump.port();
        a.account = jump.user();
        a.hostKey = jump.hostFingerprint();
        return a;
    };
    deps.relay.endpoints = [](const QString&) { return qm::RouterEndpoint{QStringLiteral("127.0.0.1")}; };
    deps.preferredPort = 0;
    deps.winboxPort = echoPort;
    qm::WinboxForwardService service(deps);
    QCoro::waitFor(service.open(QStringLiteral("r1"), QStringLiteral("10.8.0.7")));
    const qm::WinboxForward* f = service.forwardFor(QStringLiteral("r1"));
    // The local port is optional, so both the forward and its port are checked before use.
    if (!f || !f->localPort) {
        state.SkipWithError("the forward did not connect");
    } else {
        const QByteArray bytes(kBytes, 'w');
        for (auto _ : state) {
            // This call blocks without running the Qt event loop, so the forward has to move its
            // data independently of that loop.
            if (echoThrough(*f->localPort, bytes) != kBytes) {
                state.SkipWithError("the echo came back short");
                break;
            }
        }
        // Counts 10 MiB per pass, although the bytes travel out and back.
        state.SetBytesProcessed(state.iterations() * kBytes);
    }
    state.counters["limit_ms"] = 2000;
    service.dispose();
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    echo.join();
}
BENCHMARK(BM_WinboxForward)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace winbox_forward_bench

BENCHMARK_MAIN();
