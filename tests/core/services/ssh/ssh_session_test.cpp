#include "core/services/ssh/ssh_session.h"

#include "tests/support/sshd_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qm {
namespace {

class SshAgainstOpenSsh : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
    }
    SshEndpoint endpoint() const {
        SshEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = sshd.port();
        e.user = sshd.user();
        e.privateKeyPem = sshd.clientKey();
        return e;
    }
    test::LocalSshd sshd;
};

TEST_F(SshAgainstOpenSsh, KeyLoginExecAndTheHostKey) {
    auto session = test::run(SshSession::open(endpoint()));
    EXPECT_EQ(session->hostKey(), sshd.hostFingerprint());
    const SshExecResult r = test::run(session->exec(QStringLiteral("echo hi; echo oops 1>&2; exit 3")));
    EXPECT_EQ(r.out, QByteArray("hi\n"));
    EXPECT_EQ(r.err, QByteArray("oops\n"));
    EXPECT_EQ(r.exitStatus, 3);

    SshEndpoint pinned = endpoint();
    pinned.pinnedHostKey = session->hostKey();
    EXPECT_NO_THROW(test::run(SshSession::open(pinned)));
    pinned.pinnedHostKey = QStringLiteral("SHA256:somethingelse");
    EXPECT_THROW(test::run(SshSession::open(pinned)), SshHostKeyMismatch);
}

TEST_F(SshAgainstOpenSsh, RefusedLogins) {
    SshEndpoint e = endpoint();
    e.privateKeyPem.clear();
    e.password = QStringLiteral("no passwords here");
    EXPECT_THROW(test::run(SshSession::open(e)), SshException);
    e.port = 1;
    EXPECT_THROW(test::run(SshSession::open(e)), SshException);
}

TEST_F(SshAgainstOpenSsh, SftpFilesInChunks) {
    auto session = test::run(SshSession::open(endpoint()));
    test::run(session->makeDirectory(QStringLiteral("theme")));
    EXPECT_THROW(test::run(session->makeDirectory(QStringLiteral("theme"))), SshException) << "it exists";
    QByteArray big(200 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    test::run(session->upload(QStringLiteral("theme/big.bin"), big));
    test::run(session->upload(QStringLiteral("theme/small.txt"), QByteArrayLiteral("first version, longer")));
    test::run(session->upload(QStringLiteral("theme/small.txt"), QByteArrayLiteral("second")));
    QFile f(sshd.root() + QStringLiteral("/theme/big.bin"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), big);
    EXPECT_EQ(test::run(session->download(QStringLiteral("theme/small.txt"))), QByteArray("second")) << "truncated";
    QStringList names = test::run(session->listDirectory(QStringLiteral("theme")));
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("big.bin"), QStringLiteral("small.txt")}));
    test::run(session->removeFile(QStringLiteral("theme/big.bin")));
    EXPECT_FALSE(QFile::exists(sshd.root() + QStringLiteral("/theme/big.bin")));
    EXPECT_THROW(test::run(session->removeFile(QStringLiteral("theme/big.bin"))), SshException);
    EXPECT_THROW(test::run(session->upload(QStringLiteral("missing/x.txt"), QByteArrayLiteral("x"))), SshException);
}

// A bare listening socket: the system completes connections to it unaccepted.
struct BareListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 port = 0;
    BareListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~BareListener() { ::close(fd); }
    // The peer's side of the next connection; true when the peer has closed it.
    bool nextIsClosed() const {
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0) return false;
        timeval wait{5, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte = 0;
        const ssize_t n = ::recv(peer, &byte, 1, 0);
        ::close(peer);
        return n == 0;
    }
};

// A connection that completes after its caller gave up is closed, not left
// open with nobody holding it; one still wanted is handed over.
TEST(SshConnect, AConnectionMadeAfterTheCallerGaveUpIsClosed) {
    BareListener listener;
    ASSERT_NE(listener.port, 0);
    for (const bool giveUp : {true, false}) {
        SCOPED_TRACE(giveUp ? "given up" : "wanted");
        // The workers held until the connect is queued behind them, so the
        // caller is waiting before it ends.
        QThreadPool& pool = *QThreadPool::globalInstance();
        QSemaphore gate;
        const int workers = pool.maxThreadCount();
        for (int i = 0; i < workers; ++i) pool.start([&gate] { gate.acquire(); });
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto out = test::capture(SshSession::connectSocket(QStringLiteral("127.0.0.1"), listener.port, cancelled));
        const bool waiting = !out->done;
        gate.release(workers);
        ASSERT_TRUE(waiting) << out->errorText().toStdString();
        // The connect ends on its worker before the caller hears of it.
        ASSERT_TRUE(pool.waitForDone(10000));
        *cancelled = giveUp;
        ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
        if (giveUp) {
            EXPECT_TRUE(out->failedWith<SshException>());
            EXPECT_TRUE(listener.nextIsClosed()) << "the socket is closed";
        } else {
            ASSERT_TRUE(out->value) << out->errorText().toStdString();
            EXPECT_GE(*out->value, 0);
            ::close(*out->value);
            EXPECT_TRUE(listener.nextIsClosed()) << "the caller's own socket";
        }
    }
}

// A sign-in still queued behind busy workers when its session closes never
// starts: by then the number of the socket it was handed can name another
// connection of the program, which it must neither write to nor close.
TEST(SshSignIn, ASignInQueuedWhenItsSessionClosesLeavesTheSocketNumberAlone) {
    // What earlier tests left to be deleted goes first: it may close descriptors of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int handed[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handed), 0);
    QThreadPool& pool = *QThreadPool::globalInstance();
    QSemaphore gate;
    QSemaphore started;
    const int workers = pool.maxThreadCount();
    for (int i = 0; i < workers; ++i)
        pool.start([&gate, &started] {
            started.release();
            gate.acquire();
        });
    // A worker's thread opens descriptors of its own as it starts: all are
    // running before the session's socket number is given up, so none of
    // them takes that number in between.
    started.acquire(workers);
    std::unique_ptr<SshSession> session = SshSession::create();
    SshEndpoint e;
    e.host = QStringLiteral("127.0.0.1");
    e.user = QStringLiteral("admin");
    e.password = QStringLiteral("secret");
    e.socket = handed[0];
    auto out = test::capture(session->logIn(e));
    session->close();
    // Another connection takes the number the session was handed.
    int other[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    if (other[0] != e.socket) {
        ASSERT_EQ(::dup2(other[0], e.socket), e.socket);
        ::close(other[0]);
    }
    gate.release(workers);
    ASSERT_TRUE(pool.waitForDone(30000));
    // Looked at once the step has had its turn, before the event loop runs again.
    char byte = 0;
    EXPECT_EQ(::recv(other[1], &byte, 1, MSG_DONTWAIT), -1) << "nothing was written to the other connection";
    EXPECT_NE(::fcntl(e.socket, F_GETFD), -1) << "the other connection is still open";
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    EXPECT_TRUE(out->failedWith<SshException>());
    session.reset();
    for (int fd : {e.socket, other[1], handed[1]}) ::close(fd);
}

} // namespace
} // namespace qm
