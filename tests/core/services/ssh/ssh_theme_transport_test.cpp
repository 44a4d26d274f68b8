// The theme session to a router: direct to the simulator's SSH side, and
// through an OpenSSH jump host standing in for the relay.
#include "core/services/ssh/ssh_theme_transport.h"

#include "core/services/ssh/ssh_session.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_ssh.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace qm {
namespace ssh_theme_transport_tests {

// The same password goes on the simulator's admin user and into request(), so a request left as it
// is signs in. A test of a refusal overrides the password on the request, not the simulator.
constexpr const char* kPassword = "Rtr-Pass-1";

// Each test gets one simulated router behind its own SSH server, and takes seams() and request()
// to connect to it. The callbacks these two hand out write to steps and asked on the fixture, and
// both lists keep growing over several connects. A test that judges a second connect by its own
// entries has to clear them first.
class ThemeTransport : public ::testing::Test {
protected:
    void SetUp() override {
        router.defineMenu(QStringLiteral("/file"));
        router.defineMenu(QStringLiteral("/user"));
        router.addItem(QStringLiteral("/user"), {{QStringLiteral("name"), QStringLiteral("admin")},
                                                 {QStringLiteral("password"), QString::fromLatin1(kPassword)}});
        router.defineMenu(QStringLiteral("/ip/hotspot/profile"));
        server = std::make_unique<sim::SimSshServer>(router);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // server that does not listen.
        ASSERT_TRUE(server->listen()) << server->errorString().toStdString();
    }

    // Router addresses of the records all lead to the simulator; the asked ones are kept.
    ThemeTransportSeams seams() {
        ThemeTransportSeams s;
        s.clock = &clock;
        s.endpoints = [this](const QString& address) {
            asked << address;
            RouterEndpoint e;
            e.host = QStringLiteral("127.0.0.1");
            e.sshPort = address == QLatin1String("10.99.0.1") ? closedPort() : server->port();
            return e;
        };
        return s;
    }
    ThemeTransportRequest request(QString address = QStringLiteral("192.168.88.1")) {
        ThemeTransportRequest r;
        r.routerAddress = std::move(address);
        r.user = QStringLiteral("admin");
        r.password = QString::fromLatin1(kPassword);
        r.onStep = [this](ThemeUploadStep s) { steps << s; };
        return r;
    }
    // Port 0 lets the system pick a free port. The local server closes when it goes out of scope,
    // so the returned number is one that was just free and now has no listener, and a connect to
    // it is refused at once instead of timing out.
    static quint16 closedPort() {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        return s.serverPort();
    }

    // A real-time clock for the sessions that only talk to loopback peers.
    Clock& clock = Clock::system();
    // Declared before server, so it is destroyed after it and the server never outlives the router
    // it was built on.
    sim::SimRouter router;
    std::unique_ptr<sim::SimSshServer> server;
    QList<ThemeUploadStep> steps;
    QStringList asked;
};

// Walks one direct session through its whole life: connect, first sight of the host key, file
// work, a command and close. The steps build on each other, as the folder made first holds the
// file that is later read, measured, listed and removed.
TEST_F(ThemeTransport, DirectSessionFilesCommandsAndClose) {
    QStringList remembered;
    ThemeTransportRequest r = request();
    // No kept key is set on this request, so connect is expected to report the key it saw here.
    // The fingerprint is taken by value, which gives the coroutine frame its own copy.
    r.pin.remember = [&remembered](QString seen) -> QCoro::Task<> {
        remembered << seen;
        co_return;
    };
    auto t = test::run(SshThemeTransport::connect(r, seams()));
    // A direct session reports neither loadingKeys nor tunnelling; those two steps come with the
    // relay.
    EXPECT_EQ(steps, (QList<ThemeUploadStep>{ThemeUploadStep::connecting, ThemeUploadStep::authenticating}));
    EXPECT_EQ(asked, QStringList{QStringLiteral("192.168.88.1")});
    EXPECT_EQ(remembered, QStringList{server->hostKeyFingerprint()}) << "the first key is kept";
    // Two clients for a direct session; the same count through the relay is three.
    EXPECT_EQ(t->openClients(), 2);

    test::run(t->mkdir(QStringLiteral("theme")));
    EXPECT_THROW(test::run(t->mkdir(QStringLiteral("theme"))), SshException) << "already there";
    // 150 * 1024 + 3 is 153,603 bytes. The odd size is no multiple of any power-of-two block, so a
    // transfer cut into such blocks has to get a short last one right.
    QByteArray big(150 * 1024 + 3, 'x');
    test::run(t->writeFile(QStringLiteral("theme/a.html"), big));
    EXPECT_EQ(test::run(t->readFile(QStringLiteral("theme/a.html"))), big);
    EXPECT_EQ(test::run(t->statOrNull(QStringLiteral("theme/a.html"))), big.size());
    EXPECT_EQ(test::run(t->sizeOf(QStringLiteral("theme/a.html"))), big.size());
    // Both size lookups answer a missing file with nullopt, while readFile further down throws for
    // the same path. Callers can therefore ask whether a file exists without catching anything.
    EXPECT_EQ(test::run(t->statOrNull(QStringLiteral("theme/none.html"))), std::nullopt);
    EXPECT_EQ(test::run(t->sizeOf(QStringLiteral("theme/none.html"))), std::nullopt);
    EXPECT_EQ(test::run(t->listDir(QStringLiteral("theme"))), QStringList{QStringLiteral("a.html")});
    EXPECT_TRUE(test::run(t->listRoot()).contains(QStringLiteral("theme")));
    EXPECT_THROW(test::run(t->readFile(QStringLiteral("theme/none.html"))), SshException);

    EXPECT_NO_THROW(test::run(t->removeOrThrow(QStringLiteral("theme/none.html")))) << "missing is no failure";
    // The folder still holds a.html at this point. Whatever the router makes of that, remove must
    // not throw, unlike removeOrThrow, whose name promises failures to the caller.
    EXPECT_NO_THROW(test::run(t->remove(QStringLiteral("theme"))));
    test::run(t->removeOrThrow(QStringLiteral("theme/a.html")));
    // removeOrThrow also stays quiet about a missing file, so its return alone proves little; the
    // lookup shows that the file is gone.
    EXPECT_EQ(test::run(t->statOrNull(QStringLiteral("theme/a.html"))), std::nullopt);

    test::run(t->run(QStringLiteral("/ip hotspot profile set [find] html-directory=theme")));
    // The command has to reach the router word for word, with no quoting or rewriting on the way.
    EXPECT_EQ(server->execLines().last(), QStringLiteral("/ip hotspot profile set [find] html-directory=theme"));

    t->close();
    EXPECT_EQ(t->openClients(), 0);
    // The client count is zero as soon as close returns, but the server learns of the closing
    // through the event loop, so its side has to be waited for.
    EXPECT_TRUE(test::spinUntil([this] { return server->activeSessions() == 0; }));
}

// Runs three connects that must fail, each for another reason, and then one that must succeed, all
// against the same server. The last check relies on that order: one session count covers what all
// of them left behind.
TEST_F(ThemeTransport, RefusedUnreachableAndAChangedHostKey) {
    ThemeTransportRequest r = request(QStringLiteral("10.99.0.1"));
    // The failing connects go through capture, which holds the outcome so that the type and text
    // of the failure can be checked after done is set.
    auto unreachable = test::capture(SshThemeTransport::connect(r, seams()));
    ASSERT_TRUE(test::spinUntil([&] { return unreachable->done; }));
    ASSERT_TRUE(unreachable->failedWith<ThemeUploadException>());
    EXPECT_TRUE(
        unreachable->errorText().startsWith(QStringLiteral("Router unreachable at 10.99.0.1: Connection refused")))
        << unreachable->errorText().toStdString();

    r = request();
    r.password = QStringLiteral("wrong");
    auto refused = test::capture(SshThemeTransport::connect(r, seams()));
    ASSERT_TRUE(test::spinUntil([&] { return refused->done; }));
    EXPECT_TRUE(refused->failedWith<SshException>());
    // An unreachable router gives a ThemeUploadException, a refused password does not. Code that
    // catches only one of the two types misses the other case.
    EXPECT_FALSE(refused->failedWith<ThemeUploadException>()) << "the SSH layer's own failure passes through";

    r = request();
    // A kept fingerprint that cannot equal the server's. The connect must fail, and it must not
    // call remember, or the new key would replace the kept one and the next connect would pass.
    r.pin.kept = QStringLiteral("SHA256:somethingelse");
    bool remembered = false;
    r.pin.remember = [&remembered](QString) -> QCoro::Task<> {
        remembered = true;
        co_return;
    };
    auto changed = test::capture(SshThemeTransport::connect(r, seams()));
    ASSERT_TRUE(test::spinUntil([&] { return changed->done; }));
    EXPECT_TRUE(changed->failedWith<SshHostKeyMismatch>());
    EXPECT_FALSE(remembered);
    // The server is new for this test, so an empty list means that none of the three failed
    // connects got a command through.
    EXPECT_TRUE(server->execLines().isEmpty());

    // The request is reused with its remember callback still in place, so the flag would turn true
    // if a matching key were recorded once more.
    r.pin.kept = server->hostKeyFingerprint();
    auto kept = test::run(SshThemeTransport::connect(r, seams()));
    EXPECT_FALSE(remembered) << "a kept key is not recorded again";
    kept->close();
    EXPECT_TRUE(test::spinUntil([this] { return server->activeSessions() == 0; })) << "failed sessions closed too";
}

// Checks the two text helpers by themselves, without a router or a relay.
TEST(ThemeTransportTexts, RelayTargetAndKeyText) {
    struct Case {
        const char* router;
        std::optional<QString> tunnel;
        const char* target;
    };
    for (const Case& c : {Case{"192.168.88.1", QStringLiteral("10.8.0.7/32"), "10.8.0.7"},
                          Case{"192.168.88.1", QStringLiteral(""), "192.168.88.1"},
                          Case{"192.168.88.1/24", std::nullopt, "192.168.88.1"},
                          Case{"192.168.88.1", QStringLiteral(" 10.8.0.9 "), "10.8.0.9"}})
        EXPECT_EQ(SshThemeTransport::relayTarget(QString::fromLatin1(c.router), c.tunnel),
                  QString::fromLatin1(c.target));
    // Both a CRLF pair and a lone carriage return become one line feed, so "AAA\rBBB" ends up on
    // two lines. The line breaks before and after the key are dropped.
    EXPECT_EQ(SshThemeTransport::cleanKeyText(QStringLiteral("\r\n-----BEGIN-----\r\nAAA\rBBB\n-----END-----\r\n")),
              QStringLiteral("-----BEGIN-----\nAAA\nBBB\n-----END-----"));
}

// The relay: a key-only OpenSSH server used as the jump host.
class ThemeTransportViaRelay : public ThemeTransport {
protected:
    // The base goes first because it creates the server that the endpoints seam asks for its port.
    void SetUp() override {
        ThemeTransport::SetUp();
        QString error;
        ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    }
    // Adds the relay's account and key to the direct seams. The endpoints seam stays, so asked
    // still records which router address the tunnel is meant for.
    ThemeTransportSeams relaySeams() {
        ThemeTransportSeams s = seams();
        s.relay = [this] {
            RelaySshAccount a;
            a.host = QStringLiteral("127.0.0.1");
            a.port = jump.port();
            a.account = jump.user();
            // An empty relayHostKey means the jump host's true fingerprint. The field is read when
            // the seam is called, so a test can set or clear it between connects.
            a.hostKey = relayHostKey.isEmpty() ? jump.hostFingerprint() : relayHostKey;
            return a;
        };
        s.relayKey = [this]() -> QCoro::Task<QString> {
            QString key = jump.clientKey();
            // The key is handed over with CRLF line ends, so a successful sign-in also shows that
            // a key text in this form is accepted.
            key.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
            co_return key;
        };
        return s;
    }
    ThemeTransportRequest remote(std::optional<QString> tunnel) {
        ThemeTransportRequest r = request();
        r.viaRelay = true;
        r.tunnelAddress = std::move(tunnel);
        return r;
    }
    test::LocalSshd jump;
    QString relayHostKey;
};

TEST_F(ThemeTransportViaRelay, TunnelledSessionToTheTunnelAddress) {
    // loadingKeys comes ahead of connecting here: the relay's key is fetched before anything is
    // dialled.
    auto t = test::run(SshThemeTransport::connect(remote(QStringLiteral("10.8.0.7/32")), relaySeams()));
    EXPECT_EQ(steps, (QList<ThemeUploadStep>{ThemeUploadStep::loadingKeys, ThemeUploadStep::connecting,
                                             ThemeUploadStep::tunnelling, ThemeUploadStep::authenticating}));
    EXPECT_EQ(asked, QStringList{QStringLiteral("10.8.0.7")}) << "the prefix length is cut";
    EXPECT_EQ(t->openClients(), 3);
    EXPECT_EQ(t->routerHostKey(), server->hostKeyFingerprint());
    // 700 * 1024 + 11 is 716,811 bytes, again an odd size, and far larger than the file in the
    // direct test.
    QByteArray photo(700 * 1024 + 11, '\0');
    // 7 and 253 share no factor, so the pattern repeats every 253 bytes: i = 36 gives 252 and i =
    // 37 gives 259 % 253 = 6. As 253 does not divide a power of two, a lost or swapped block of
    // such a size shifts the pattern and the comparison fails, which a file of equal bytes would
    // hide.
    for (qsizetype i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 7 % 253);
    test::run(t->writeFile(QStringLiteral("bg.jpg"), photo));
    EXPECT_EQ(test::run(t->statOrNull(QStringLiteral("bg.jpg"))), photo.size());
    EXPECT_EQ(test::run(t->readFile(QStringLiteral("bg.jpg"))), photo);
    test::run(t->run(QStringLiteral(":put tunnelled")));
    EXPECT_EQ(server->execLines().last(), QStringLiteral(":put tunnelled"));
    t->close();
    EXPECT_EQ(t->openClients(), 0);
    EXPECT_TRUE(test::spinUntil([this] { return server->activeSessions() == 0; }));

    // The list still holds the address of the first connect; without clearing it the next check
    // would see two entries.
    asked.clear();
    auto empty = test::run(SshThemeTransport::connect(remote(QStringLiteral("")), relaySeams()));
    EXPECT_EQ(asked, QStringList{QStringLiteral("192.168.88.1")}) << "no tunnel address: the router address";
    empty->close();
}

// Goes through the checks in the order a relay session meets them: the relay's host key, the
// private key for signing in, and the router's own host key behind the tunnel.
TEST_F(ThemeTransportViaRelay, RelayRefusalsAndKeys) {
    relayHostKey = QStringLiteral("SHA256:notTheRelay");
    auto wrongRelay = test::capture(SshThemeTransport::connect(remote(QStringLiteral("10.8.0.7")), relaySeams()));
    ASSERT_TRUE(test::spinUntil([&] { return wrongRelay->done; }));
    EXPECT_TRUE(wrongRelay->failedWith<SshHostKeyMismatch>()) << wrongRelay->errorText().toStdString();
    // The endpoints seam is what fills asked, so an empty list shows that the router was not even
    // looked up.
    EXPECT_TRUE(asked.isEmpty()) << "no tunnel before the relay's key is checked";
    relayHostKey.clear();

    ThemeTransportSeams noKey = relaySeams();
    // With no relayKey seam the key is read from the credential store, which is still empty here,
    // so loading it has to fail.
    noKey.relayKey = nullptr;
    InMemoryCredentialStore store;
    noKey.credentials = &store;
    auto missing = test::capture(SshThemeTransport::connect(remote(std::nullopt), noKey));
    ASSERT_TRUE(test::spinUntil([&] { return missing->done; }));
    EXPECT_TRUE(missing->errorText().startsWith(QStringLiteral("Failed to load key: ")))
        << missing->errorText().toStdString();

    // noKey already points at this store, so the same seams succeed once the key is written.
    // Nothing else changes between the two connects.
    test::run(store.write(QString::fromLatin1(RelaySshAccount::kPrivateKeyCredential), jump.clientKey()));
    auto fromStore = test::run(SshThemeTransport::connect(remote(std::nullopt), noKey));
    EXPECT_EQ(fromStore->openClients(), 3) << "the key comes from the credential store";
    fromStore->close();

    ThemeTransportRequest changed = remote(QStringLiteral("10.8.0.7"));
    // The relay's fingerprint is right again, so a mismatch here can only come from the router's
    // key.
    changed.pin.kept = QStringLiteral("SHA256:anotherRouter");
    auto refused = test::capture(SshThemeTransport::connect(changed, relaySeams()));
    ASSERT_TRUE(test::spinUntil([&] { return refused->done; }));
    EXPECT_TRUE(refused->failedWith<SshHostKeyMismatch>()) << "the router's key is checked through the tunnel too";
}

// A relay that takes the connection and never answers, on fake time.
TEST(ThemeTransportSilentRelay, TheSignInWaitEndsAfterTwentySeconds) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The accepted sockets are kept for the state check at the end. Nothing is ever written to
    // them, so the client waits for an answer that does not come.
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    // The waits run on this clock, so twenty seconds pass without the test taking that long. The
    // sockets are real, which is why spinUntil and drive are both needed.
    FakeClock fake;
    ThemeTransportSeams s;
    s.clock = &fake;
    s.relay = [&silent] {
        RelaySshAccount a;
        a.host = QStringLiteral("127.0.0.1");
        a.port = silent.serverPort();
        a.account = QStringLiteral("quillmeade");
        a.hostKey = QStringLiteral("SHA256:relay");
        return a;
    };
    s.relayKey = []() -> QCoro::Task<QString> { co_return QStringLiteral("key"); };
    ThemeTransportRequest r;
    r.viaRelay = true;
    r.routerAddress = QStringLiteral("192.168.88.1");
    auto out = test::capture(SshThemeTransport::connect(r, s));
    ASSERT_TRUE(test::spinUntil([&] { return !held.isEmpty(); }));
    // The connect's own wait goes once the worker hands the socket over; only
    // the sign-in's wait is left to pass.
    ASSERT_TRUE(test::spinUntil([&] {
        // The connect's wait can never have more than kConnectWait left, so a longer one must
        // belong to the sign-in. The clock must not move before that, or the connect's own wait
        // could run out first and give another failure.
        const auto next = fake.nextDueIn();
        return next && *next > SshThemeTransport::kConnectWait;
    }));
    // 25 s is only the upper limit for the fake time; the outcome is due after 20.
    ASSERT_TRUE(test::drive(
        fake, [&] { return out->done; }, std::chrono::seconds(25)));
    ASSERT_TRUE(out->failedWith<ThemeUploadException>());
    EXPECT_EQ(out->errorText(), QStringLiteral("Cloud relay: the SSH sign-in did not finish in 20 s"));
    EXPECT_TRUE(test::spinUntil([&] { return held.first()->state() == QAbstractSocket::UnconnectedState; }))
        << "the relay client is closed";
}

} // namespace ssh_theme_transport_tests
} // namespace qm
