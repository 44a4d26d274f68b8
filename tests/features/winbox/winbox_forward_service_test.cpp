// WinBox forwards through an OpenSSH server playing the relay with a
// forwarding-only account; a loopback echo listener plays the router's WinBox.
#include "features/winbox/service/winbox_forward_service.h"

#include "core/utils/async.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/port_listener.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/test_support.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace winbox_forward_service_tests {

using namespace qm;
using namespace std::chrono_literals;

// Port 0 lets the system pick an unused port. The server closes when it goes out of scope, so the
// number can then be bound by a forward, or stay unbound as a port that refuses connections.
quint16 freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The caller owns the returned descriptor and closes it. -1 is a result of its own: the tests read
// it as proof that nothing listens at that address and port.
int connectTo(const char* address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the bytes through a connection and reads as many back.
QByteArray echoThrough(quint16 port, const QByteArray& bytes) {
    const int fd = connectTo("127.0.0.1", port);
    if (fd < 0) return {};
    // Sending runs beside the reading below because the echo comes back while bytes still go out.
    // Sending a whole MiB before reading could fill the buffers in both directions and stall both
    // ends.
    std::thread writer([fd, &bytes] {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += n;
        }
    });
    QByteArray got;
    char buf[65536];
    // The limit applies to each recv, so lost bytes give a short result after 10 s instead of a
    // hang, and the caller's comparison then fails.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (got.size() < bytes.size()) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, n);
    }
    // The writer uses the descriptor and refers to the caller's bytes, so it has to end before the
    // close and the return.
    writer.join();
    ::close(fd);
    return got;
}

// The router's WinBox port: echoes every connection on a thread of its own.
class EchoListener {
public:
    // Binding and listening are done here, before the thread starts, so port() is valid and
    // clients can connect as soon as the constructor returns.
    EchoListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        // The bind used port 0, so the port actually assigned has to be read back from the socket.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                if (const int bytes = socketBuffer.load(); bytes > 0) {
                    ::setsockopt(c, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
                    ::setsockopt(c, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
                }
                ++accepted;
                // The detached thread captures only the descriptor, which it closes itself, and
                // nothing of the listener, so it may outlive this object. It ends when the peer
                // closes or a send falls short.
                std::thread([c] {
                    char buf[65536];
                    for (;;) {
                        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                        if (n <= 0 || ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
                    }
                    ::close(c);
                }).detach();
            }
        });
    }
    // The shutdown wakes the thread blocked in accept, which then gets a negative result and
    // returns. Closing the descriptor alone would not wake it, and the join would wait forever.
    ~EchoListener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    quint16 port() const { return port_; }
    std::atomic<int> accepted{0};
    // Socket buffers of the connections accepted from now on (0: the system's).
    std::atomic<int> socketBuffer{0};

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

// The service under test gets pointers to clock and store and lambdas that capture the fixture, so
// it must not outlive it. Creating it inside the test body ensures that.
class WinboxForwards : public ::testing::Test {
protected:
    // The echo listener is constructed with the fixture, so its port is already known when the
    // server's configuration, which names it in PermitOpen, is put together.
    void SetUp() override {
        // The relay's forwarding-only account: the WinBox port of the mapped
        // tunnel address and nothing else, no terminal.
        jump.extraConfig = QStringLiteral("AllowTcpForwarding local\nPermitOpen 127.0.0.1:%1\nPermitTTY no\n"
                                          "X11Forwarding no\nAllowAgentForwarding no\nForceCommand /bin/false\n")
                               .arg(echo.port());
        QString error;
        ASSERT_TRUE(jump.start(&error)) << error.toStdString();
        test::run(store.write(QString::fromLatin1(RelaySshAccount::kPrivateKeyCredential), jump.clientKey()));
        preferred = freePort();
    }

    // The two ports are copied at the call, so a test that changes winboxPort must do so before
    // calling this. The relay and endpoints lambdas read the fixture each time they run, so
    // relayHostKey and heldRelay count as they stand then.
    WinboxForwardDeps deps() {
        WinboxForwardDeps d;
        d.clock = &clock;
        d.relay.clock = &clock;
        d.relay.credentials = &store;
        d.relay.relay = [this] {
            RelaySshAccount a;
            a.host = QStringLiteral("127.0.0.1");
            a.port = heldRelay ? heldRelay->port() : jump.port();
            a.account = jump.user();
            // An empty relayHostKey means the server's real fingerprint; any other value plays a
            // relay whose key does not match the expected one.
            a.hostKey = relayHostKey.isEmpty() ? jump.hostFingerprint() : relayHostKey;
            return a;
        };
        // Every tunnel address maps to loopback, the one host PermitOpen allows. The address asked
        // for is recorded, so a test can check both the order of lookups and that none took place.
        d.relay.endpoints = [this](const QString& address) {
            asked << address;
            RouterEndpoint e;
            e.host = QStringLiteral("127.0.0.1");
            return e;
        };
        d.preferredPort = preferred;
        d.winboxPort = winboxPort ? winboxPort : echo.port();
        return d;
    }

    // A timeout here marks the test as failed but returns only from this helper, so the test body
    // carries on to its own assertions.
    void openAndWait(WinboxForwardService& service, const QString& id, const QString& tunnel) {
        bool done = false;
        // The lambda captures nothing and takes parameters because the closure is a temporary that
        // is gone after this statement, while parameters are kept in the coroutine's frame across
        // its suspensions.
        detach([](WinboxForwardService* s, QString id, QString tunnel, bool* done) -> QCoro::Task<> {
            co_await s->open(id, tunnel);
            *done = true;
        }(&service, id, tunnel, &done));
        ASSERT_TRUE(test::drive(
            clock, [&] { return done; }, 2s));
    }

    FakeClock clock;
    EchoListener echo;
    test::LocalSshd jump;
    InMemoryCredentialStore store;
    quint16 preferred = 0;
    quint16 winboxPort = 0;
    QString relayHostKey;
    QStringList asked;
    // A relay that takes the connection and never answers: the login waits.
    std::unique_ptr<test::PortListener> heldRelay;
};

TEST_F(WinboxForwards, TwoForwardsGetThePreferredAndASystemPortAndCarryBytesIntact) {
    WinboxForwardService service(deps());
    QList<ForwardStatus> seen;
    // Only a status that differs from the last one is added, so repeated notifications, including
    // those for r2, do not lengthen the list.
    QObject::connect(&service, &WinboxForwardService::changed, [&] {
        const WinboxForward* f = service.forwardFor(QStringLiteral("r1"));
        if (f && (seen.isEmpty() || seen.last() != f->status)) seen << f->status;
    });
    openAndWait(service, QStringLiteral("r1"), QStringLiteral("10.8.0.7"));
    openAndWait(service, QStringLiteral("r2"), QStringLiteral("10.8.0.9"));
    const WinboxForward* first = service.forwardFor(QStringLiteral("r1"));
    const WinboxForward* second = service.forwardFor(QStringLiteral("r2"));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->status, ForwardStatus::connected) << (first->failure ? first->failure->text().toStdString() : "");
    ASSERT_EQ(second->status, ForwardStatus::connected);
    EXPECT_EQ(seen, (QList<ForwardStatus>{ForwardStatus::connecting, ForwardStatus::connected}));
    EXPECT_EQ(first->localPort, preferred);
    ASSERT_TRUE(second->localPort);
    EXPECT_NE(*second->localPort, preferred);
    EXPECT_EQ(asked, (QStringList{QStringLiteral("10.8.0.7"), QStringLiteral("10.8.0.9")}));

    QByteArray mib(1024 * 1024, '\0');
    // The i / 7 term shifts the sequence: index 7 gives 217 + 1 = 218, index 8 gives 249, index 9
    // gives 280 % 251 = 29. The pattern repeats only every 7 * 251 = 1757 bytes, so a lost or
    // doubled block of 4096 bytes would show.
    for (qsizetype i = 0; i < mib.size(); ++i) mib[i] = static_cast<char>((i * 31 + i / 7) % 251);
    // This call blocks the test's thread without running its event loop, so the bytes must be
    // carried by other threads for the echo to return.
    EXPECT_EQ(echoThrough(*first->localPort, mib), mib);
    EXPECT_EQ(echoThrough(*second->localPort, mib), mib);
    EXPECT_EQ(echoThrough(*first->localPort, QByteArray("again")), QByteArray("again")) << "a closed one leaves it up";
    EXPECT_EQ(connectTo("127.0.0.2", *first->localPort), -1) << "127.0.0.1 only";

    // The status is checked without waiting, so a second open that restarted the forward would be
    // seen as connecting.
    detach(service.open(QStringLiteral("r1"), QStringLiteral("10.8.0.7")));
    EXPECT_EQ(service.forwardFor(QStringLiteral("r1"))->status, ForwardStatus::connected) << "open again: nothing";

    // The number is copied because the entry behind first is gone from the service after the
    // close.
    const quint16 firstPort = *first->localPort;
    test::run(service.close(QStringLiteral("r1")));
    EXPECT_EQ(service.forwardFor(QStringLiteral("r1")), nullptr);
    EXPECT_EQ(connectTo("127.0.0.1", firstPort), -1) << "its listener is closed";
    EXPECT_EQ(echoThrough(*service.forwardFor(QStringLiteral("r2"))->localPort, QByteArray("r2")), QByteArray("r2"));
}

TEST_F(WinboxForwards, AReaderThatFallsBehindLosesNoBytes) {
    WinboxForwardService service(deps());
    openAndWait(service, QStringLiteral("r1"), QStringLiteral("10.8.0.7"));
    const WinboxForward* f = service.forwardFor(QStringLiteral("r1"));
    ASSERT_TRUE(f && f->localPort);
    // More than every buffer and window on the way holds (small socket
    // buffers at both ends), so the writes through the relay wait for the reader.
    echo.socketBuffer = 64 * 1024;
    QByteArray bytes(32 * 1024 * 1024, '\0');
    // The i / 4093 term moves the sequence on by one extra step per block: index 4092 gives 55 and
    // index 4093 gives 63, not 62. The whole pattern repeats only after 4093 * 253 = 1035529
    // bytes, so blocks out of order show up.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) % 253);
    // connectTo is not used here because the buffer sizes must be set before connecting, when TCP
    // settles the window scaling.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(*f->localPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::atomic<qsizetype> written{0};
    std::thread writer([fd, &bytes, &written] {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += n;
            written = at;
        }
    });
    // Nothing is read until the writer is held up: no progress for a while (at most three seconds).
    for (auto waited = 0ms, still = 0ms; waited < 3s && still < 300ms && written < bytes.size(); waited += 20ms) {
        const qsizetype before = written;
        std::this_thread::sleep_for(20ms);
        // Any progress sets the count back to zero, so it takes 15 unchanged samples in a row, 15
        // * 20 = 300 ms, to regard the writer as held up.
        still = written == before ? still + 20ms : 0ms;
    }
    QByteArray got;
    got.reserve(bytes.size());
    char buf[65536];
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (got.size() < bytes.size()) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, n);
    }
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown before this releases a writer still blocked in send if reading stopped early;
    // without it the join could hang.
    writer.join();
    ::close(fd);
    EXPECT_EQ(got.size(), bytes.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 32 MiB arrays, and the size
    // check before it tells lost bytes from altered ones.
    EXPECT_TRUE(got == bytes) << "the bytes come back in order";
}

TEST_F(WinboxForwards, NoWinboxListenerFailsTheRouterLegAfterThreeTries) {
    // This port has no listener and is not the one PermitOpen names, so the relay login succeeds
    // but the connection onward cannot. It must be set before deps() copies it.
    winboxPort = freePort();
    WinboxForwardService service(deps());
    const auto startedAt = clock.monotonic();
    openAndWait(service, QStringLiteral("r1"), QStringLiteral("10.8.0.7"));
    const WinboxForward* f = service.forwardFor(QStringLiteral("r1"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, ForwardStatus::failed);
    ASSERT_TRUE(f->failure);
    EXPECT_EQ(f->failure->leg, ForwardLeg::router) << f->failure->text().toStdString();
    EXPECT_TRUE(f->failure->text().startsWith(QStringLiteral("ROUTER: ")));
    // Three tries have two waits between them, 0.7 + 1.4 = 2.1 s, measured on the fake clock and
    // not in real time.
    EXPECT_GE(clock.monotonic() - startedAt, 2100ms) << "waits of 0.7 and 1.4 s";
    EXPECT_LT(clock.monotonic() - startedAt, 3000ms);
    EXPECT_FALSE(f->localPort);
    EXPECT_EQ(connectTo("127.0.0.1", preferred), -1);
}

TEST_F(WinboxForwards, AWrongRelayHostKeyFailsTheCloudLegBeforeTheLogin) {
    relayHostKey = QStringLiteral("SHA256:notTheRelay");
    WinboxForwardService service(deps());
    openAndWait(service, QStringLiteral("r1"), QStringLiteral("10.8.0.7"));
    const WinboxForward* f = service.forwardFor(QStringLiteral("r1"));
    ASSERT_TRUE(f && f->failure);
    EXPECT_EQ(f->failure->leg, ForwardLeg::cloud);
    EXPECT_TRUE(f->failure->error.contains(QStringLiteral("host key has changed"))) << f->failure->text().toStdString();
    // The tunnel address is looked up only after the relay is accepted, so an empty list shows
    // that the attempt stopped at the host key.
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(echo.accepted, 0);
}

TEST_F(WinboxForwards, ARelayThatDropsTheSessionEndsTheForward) {
    WinboxForwardService service(deps());
    openAndWait(service, QStringLiteral("r1"), QStringLiteral("10.8.0.7"));
    ASSERT_EQ(service.forwardFor(QStringLiteral("r1"))->status, ForwardStatus::connected);
    // Copied now, because a failed forward no longer has a local port, and the old number is
    // needed to check that its listener is gone.
    const quint16 port = *service.forwardFor(QStringLiteral("r1"))->localPort;
    ASSERT_GE(jump.killSessions(), 1);
    ASSERT_TRUE(
        test::spinUntil([&] { return service.forwardFor(QStringLiteral("r1"))->status == ForwardStatus::failed; }));
    const WinboxForward* f = service.forwardFor(QStringLiteral("r1"));
    EXPECT_EQ(f->failure->text(), QStringLiteral("CLOUD: The relay closed the connection."));
    EXPECT_FALSE(f->localPort);
    EXPECT_EQ(connectTo("127.0.0.1", port), -1) << "the listener is closed";
}

// After a relay drop with a WinBox connection on it (the forward closes its
// side first, which leaves that port in TIME_WAIT), the next forward takes
// the same local port at once: WinBox's saved address stays right.
TEST_F(WinboxForwards, AfterARelayDropTheForwardComesBackOnItsPort) {
    WinboxForwardService service(deps());
    openAndWait(service, QStringLiteral("r1"), QStringLiteral("10.8.0.7"));
    ASSERT_EQ(service.forwardFor(QStringLiteral("r1"))->localPort, preferred);
    const int held = connectTo("127.0.0.1", preferred);
    ASSERT_GE(held, 0);
    // The round trip proves that the connection is carried all the way to the echo listener, not
    // merely accepted locally, before the sessions are killed.
    ASSERT_EQ(::send(held, "winbox", 6, MSG_NOSIGNAL), 6);
    char back[6];
    ASSERT_EQ(::recv(held, back, sizeof back, MSG_WAITALL), 6);
    ASSERT_GE(jump.killSessions(), 1);
    ASSERT_TRUE(
        test::spinUntil([&] { return service.forwardFor(QStringLiteral("r1"))->status == ForwardStatus::failed; }));
    char byte = 0;
    // Zero is an orderly close and a negative result a reset; both mean the connection has ended.
    // The test still holds its own end open, so the close came from the forward.
    EXPECT_LE(::recv(held, &byte, 1, 0), 0) << "the forward closed its side first";
    ::close(held);

    // The failed entry is still there under this id. Unlike a connected one, which a second open
    // leaves alone, it has to be started afresh.
    openAndWait(service, QStringLiteral("r1"), QStringLiteral("10.8.0.7"));
    const WinboxForward* again = service.forwardFor(QStringLiteral("r1"));
    ASSERT_EQ(again->status, ForwardStatus::connected) << (again->failure ? again->failure->text().toStdString() : "");
    EXPECT_EQ(again->localPort, preferred);
    EXPECT_EQ(echoThrough(preferred, QByteArray("back")), QByteArray("back"));
}

TEST_F(WinboxForwards, DisposeEndsEveryForwardWithoutANotification) {
    auto service = std::make_unique<WinboxForwardService>(deps());
    openAndWait(*service, QStringLiteral("r1"), QStringLiteral("10.8.0.7"));
    const quint16 port = *service->forwardFor(QStringLiteral("r1"))->localPort;
    const int held = connectTo("127.0.0.1", port);
    ASSERT_GE(held, 0);
    // A connect succeeds once the kernel has queued it, perhaps before the service has taken it,
    // so the test waits until the connection is counted.
    ASSERT_TRUE(test::spinUntil([&] { return service->openConnections(QStringLiteral("r1")) == 1; }));
    int notified = 0;
    // Connected only after the forward is up, so the count covers notifications from dispose
    // alone.
    QObject::connect(service.get(), &WinboxForwardService::changed, [&] { ++notified; });
    // The object stays alive until the reset at the end, so the checks in between show what
    // dispose does by itself, without the destructor.
    service->dispose();
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(connectTo("127.0.0.1", port), -1);
    char byte = 0;
    EXPECT_LE(::recv(held, &byte, 1, 0), 0) << "the carried connection is closed";
    ::close(held);
    service.reset();
}

TEST_F(WinboxForwards, ClosingDuringTheRelayLoginEndsItAtOnce) {
    heldRelay = std::make_unique<test::PortListener>();
    auto service = std::make_unique<WinboxForwardService>(deps());
    bool done = false;
    // openAndWait would not do here: it waits for open to finish, while this test needs to act in
    // the middle of the login.
    detach([](WinboxForwardService* s, bool* done) -> QCoro::Task<> {
        co_await s->open(QStringLiteral("r1"), QStringLiteral("10.8.0.7"));
        *done = true;
    }(service.get(), &done));
    ASSERT_TRUE(test::spinUntil([&] { return heldRelay->connections == 1; }));
    test::drainEvents();
    ASSERT_EQ(service->forwardFor(QStringLiteral("r1"))->status, ForwardStatus::connecting);
    int notified = 0;
    QObject::connect(service.get(), &WinboxForwardService::changed, [&] { ++notified; });
    // The fake clock stands still: only the close can end the login.
    service->dispose();
    EXPECT_TRUE(test::spinUntil([&] { return heldRelay->closed; }, 2s))
        << "the relay connection is closed, not left to its 15 s wait";
    // Disposing must also let the waiting open run to its end. The coroutine holds plain pointers
    // to the service and to done, so it has to finish before either goes away.
    EXPECT_TRUE(test::spinUntil([&] { return done; }, 2s));
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(connectTo("127.0.0.1", preferred), -1);
    service.reset();
}

} // namespace winbox_forward_service_tests
