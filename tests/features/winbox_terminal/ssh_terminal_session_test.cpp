// The terminal's session: direct to the simulator's SSH console, and through
// an OpenSSH server standing in for the relay.
#include "features/winbox_terminal/service/ssh_terminal_session.h"

#include "core/utils/async.h"
#include "features/winbox_terminal/model/vterm_terminal.h"
#include "features/winbox_terminal/service/terminal_clipboard.h"
#include "platform/credentials/credential_store.h"
#include "features/winbox_terminal/service/terminal_host_keys.h"
#include "features/winbox_terminal/service/terminal_route.h"
#include "features/winbox_terminal/view_desktop/ssh_terminal_screen.h"
#include "tests/support/fake_clock.h"
#include "tests/support/port_listener.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_ssh.h"

#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace ssh_terminal_session_tests {

using namespace qm;
using namespace std::chrono_literals;

// Runs terminal sessions against a simulated router's SSH server, directly or through a local
// OpenSSH server, and judges them mostly by the text left in a terminal. The fixture builds the
// dependencies, sends every router address to the simulator, and logs the addresses asked for and
// the host keys written. A derived fixture adds the relay leg with switches that break one leg at
// a time. Retry waits run on a fake clock that test::drive moves, while real socket work is
// awaited with test::spinUntil. Two separate tests cover the choice of a router record and a scan
// of the sources for private keys.
constexpr const char* kPassword = "Rtr-Pass-1";

// The system picks a free port and the listener is gone on return, so connecting there is refused
// at once. The fixtures use it as a router or relay that is switched off.
quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class TerminalSession : public ::testing::Test {
protected:
    // The menu is defined before the item that goes into it. The item's password is the one
    // session() uses by default, so a test gets a refused login simply by passing another.
    void SetUp() override {
        router.defineMenu(QStringLiteral("/user"));
        router.addItem(QStringLiteral("/user"), {{QStringLiteral("name"), QStringLiteral("admin")},
                                                 {QStringLiteral("password"), QString::fromLatin1(kPassword)}});
        server = std::make_unique<sim::SimSshServer>(router);
        ASSERT_TRUE(server->listen()) << server->errorString().toStdString();
    }

    // The kept key is copied here, so a test must set keptKey before it calls this. The functions
    // read the fixture when they run instead, so routerSshOff can change later and still count.
    SshTerminalDeps deps() {
        SshTerminalDeps d;
        d.clock = &clock;
        d.relay.clock = &clock;
        d.relay.endpoints = [this](const QString& address) {
            RouterEndpoint e;
            e.host = QStringLiteral("127.0.0.1");
            e.sshPort = routerSshOff ? closedPort() : server->port();
            // Logs the address the session asked for, since the endpoint it gets back is the
            // loopback host in every case.
            asked << address;
            return e;
        };
        d.pin.kept = keptKey;
        // Only logs the key and leaves keptKey alone. A test that wants a later session to start
        // with this key pinned has to set keptKey itself.
        d.pin.remember = [this](QString seen) -> QCoro::Task<> {
            remembered << seen;
            co_return;
        };
        return d;
    }

    std::unique_ptr<SshTerminalSession> session(SshTerminalDeps d, QString password = QString::fromLatin1(kPassword),
                                                bool remote = false) {
        SshTerminalTarget t;
        t.ip = remote ? QStringLiteral("10.8.0.7") : QStringLiteral("192.168.88.1");
        t.user = QStringLiteral("admin");
        t.pass = std::move(password);
        t.isRemote = remote;
        return std::make_unique<SshTerminalSession>(t, terminal, std::move(d));
    }

    // Starts the session and waits for its start to end.
    void startAndWait(SshTerminalSession& s) {
        bool done = false;
        // The lambda captures nothing and gets pointers as parameters. Parameters are copied into
        // the coroutine frame, while captures would vanish with the temporary lambda at the end of
        // this statement, before the coroutine finishes.
        detach([](SshTerminalSession* s, bool* done) -> QCoro::Task<> {
            co_await s->start();
            *done = true;
        }(&s, &done));
        ASSERT_TRUE(test::drive(
            clock, [&] { return done; }, 2s));
    }

    QString screen() const {
        // Selects from the first cell to the end of the last line, with the size read on each
        // call, so it still covers everything after a resize.
        return TerminalClipboard::textOf(terminal, {{0, 0}, {terminal.lineCount() - 1, terminal.columns()}});
    }
    QStringList lines() const { return screen().split(QLatin1Char('\n')); }
    // The colour index of the first cell of the first line that starts with `text`.
    int colourOf(const QString& text) const {
        // The two negative results keep failures apart: -1 means the line is there but its colour
        // is not an indexed one, -2 means no line starts with the text.
        for (int i = 0; i < terminal.lineCount(); ++i)
            if (TerminalClipboard::cells(terminal.lineAt(i), std::nullopt, std::nullopt).startsWith(text)) {
                const TerminalStyledCell c = terminal.styledLineAt(i).cells.first();
                return c.fg.kind == TerminalColour::Kind::indexed ? c.fg.index : -1;
            }
        return -2;
    }

    // Sessions hold the clock's address, the terminal and functions that point at this fixture.
    // They are locals of the tests, so they are gone before these members are.
    FakeClock clock;
    VtermTerminal terminal{24, 80};
    sim::SimRouter router;
    std::unique_ptr<sim::SimSshServer> server;
    bool routerSshOff = false;
    // Empty means that no key is known yet, in which case the first key seen is accepted and
    // recorded. Otherwise the router must present exactly this one.
    QString keptKey;
    QStringList remembered;
    QStringList asked;
};

TEST_F(TerminalSession, DirectShellEchoesRunsLinesFollowsResizesAndEnds) {
    auto s = session(deps());
    startAndWait(*s);
    EXPECT_TRUE(s->connected());
    EXPECT_TRUE(s->canSend());
    EXPECT_EQ(remembered, QStringList{server->hostKeyFingerprint()}) << "the first key is recorded";
    // The prompt comes over the network after start() has ended, so it needs its own wait.
    ASSERT_TRUE(test::spinUntil([&] { return screen().contains(QStringLiteral("[admin@MikroTik] >")); }));
    EXPECT_TRUE(terminal.bracketedPasteMode()) << "the prompt asks for bracketed paste";
    const QStringList head = lines().mid(0, 3);
    EXPECT_EQ(head,
              (QStringList{QStringLiteral("Initializing..."), QStringLiteral("Connecting to 192.168.88.1 (Direct)..."),
                           QStringLiteral("Router Authenticated. Starting Shell...")}));

    // The text goes in at the terminal and not through the session, which also checks that the
    // session forwards what the terminal sends.
    terminal.textInput(QStringLiteral(":put \"hello there\"\r"));
    // The newlines on both sides tell the command's output from its echo, where the same words
    // stand between quotes.
    ASSERT_TRUE(test::spinUntil([&] { return screen().contains(QStringLiteral("\nhello there\n")); }))
        << screen().toStdString();
    EXPECT_EQ(server->execLines(), QStringList{QStringLiteral(":put \"hello there\"")});

    terminal.resize(30, 100);
    ASSERT_TRUE(test::spinUntil([&] { return server->windowSizes().size() == 2; }));
    // The terminal takes rows first and the server reports columns first: 24 by 80 appears as {80,
    // 24}, and resize(30, 100) as {100, 30}. The first entry comes from opening the shell.
    EXPECT_EQ(server->windowSizes(), (QList<std::pair<int, int>>{{80, 24}, {100, 30}}));

    terminal.textInput(QStringLiteral("quit\r"));
    ASSERT_TRUE(test::spinUntil([&] { return !s->connected(); }));
    EXPECT_FALSE(s->canSend());
    EXPECT_TRUE(screen().endsWith(QStringLiteral("\n\nSession Disconnected."))) << screen().toStdString();
}

TEST_F(TerminalSession, DirectFailuresSayConnectionFailedWithoutARetry) {
    auto wrong = session(deps(), QStringLiteral("wrong"));
    startAndWait(*wrong);
    EXPECT_FALSE(wrong->connected());
    const QStringList l = lines();
    ASSERT_GE(l.size(), 4);
    EXPECT_EQ(l.at(1), QStringLiteral("Connecting to 192.168.88.1 (Direct)..."));
    EXPECT_EQ(l.at(2), QStringLiteral("Connection Failed:"));
    EXPECT_TRUE(l.at(3).contains(QStringLiteral("SSH login refused"))) << l.at(3).toStdString();
    EXPECT_EQ(colourOf(QStringLiteral("Connection Failed:")), 1) << "red";
    EXPECT_EQ(screen().count(QStringLiteral("Connecting to")), 1) << "no retry";
    // The server showed its key before it refused the password, yet nothing is written: a first
    // key is recorded only once the login succeeds.
    EXPECT_TRUE(remembered.isEmpty());
}

TEST_F(TerminalSession, AReplacedRouterKeyIsRefusedAndARefusedShellClearsConnected) {
    // The old fingerprint has to be read before the server makes a new key, so that the session
    // expects a key the server no longer has.
    keptKey = server->hostKeyFingerprint();
    server->regenerateHostKey();
    auto replaced = session(deps());
    startAndWait(*replaced);
    EXPECT_TRUE(screen().contains(QStringLiteral("Connection Failed:\nThe router's SSH host key has changed")))
        << screen().toStdString();
    EXPECT_TRUE(server->execLines().isEmpty());
    // Ends the first session before the shared terminal is cleared, so it cannot write into the
    // second one's screen.
    replaced.reset();

    // Clears the screen and moves the cursor home. Otherwise the first "Connection Failed" would
    // still be there for the checks below.
    terminal.feed("\x1b[2J\x1b[H");
    // With no key kept, the server's new key counts as a first one. The login then passes and the
    // session gets as far as the refused shell.
    keptKey.clear();
    server->refuseShell(true);
    auto refused = session(deps());
    QList<bool> changes;
    // Connected before the start, because both changes happen while the session is starting.
    QObject::connect(refused.get(), &SshTerminalSession::connectedChanged, [&](bool on) { changes << on; });
    startAndWait(*refused);
    // The session counts as connected after the login, before it has a shell, and the refused
    // shell must take that back.
    EXPECT_EQ(changes, (QList<bool>{true, false}));
    EXPECT_FALSE(refused->canSend());
    EXPECT_TRUE(screen().contains(QStringLiteral("Connection Failed:\nSSH shell refused"))) << screen().toStdString();
}

// A router reset without its key: the refusal offers both keys; trusting the
// new one writes it and the session starts again.
TEST_F(TerminalSession, AChangedKeyIsOfferedWithBothKeysAndTrustingItWritesItAndReconnects) {
    const QString old = server->hostKeyFingerprint();
    keptKey = old;
    server->regenerateHostKey();
    const QString fresh = server->hostKeyFingerprint();
    // Built after keptKey is set, since deps() copies the key; built earlier, the session would
    // accept the new key as a first one.
    auto s = session(deps());
    QList<SshHostKeyChange> offered;
    QObject::connect(s.get(), &SshTerminalSession::hostKeyRefused, [&](const SshHostKeyChange& c) { offered << c; });
    startAndWait(*s);
    ASSERT_EQ(offered.size(), 1);
    // The order within the change is the kept key first and the router's present key second.
    EXPECT_EQ(offered[0], (SshHostKeyChange{old, fresh}));
    EXPECT_FALSE(s->connected());
    EXPECT_TRUE(remembered.isEmpty());
    bool done = false;
    // Pointers and the key go in as parameters, so they live in the coroutine frame after the
    // lambda itself is gone.
    detach([](SshTerminalSession* s, QString seen, bool* done) -> QCoro::Task<> {
        co_await s->trustNewHostKeyAndRetry(seen);
        *done = true;
    }(s.get(), fresh, &done));
    ASSERT_TRUE(test::drive(
        clock, [&] { return done; }, 2s));
    EXPECT_EQ(remembered, QStringList{fresh}) << "the new key is written";
    EXPECT_TRUE(s->connected());
    // The fixture's keptKey is still the old one, so a second offer would appear here if the
    // session did not take up the trusted key for its own retry.
    EXPECT_EQ(offered.size(), 1);

    // A refused login is no key change.
    keptKey = fresh;
    auto again = session(deps(), QStringLiteral("wrong"));
    QObject::connect(again.get(), &SshTerminalSession::hostKeyRefused,
                     [&](const SshHostKeyChange& c) { offered << c; });
    startAndWait(*again);
    EXPECT_EQ(offered.size(), 1);
}

TEST_F(TerminalSession, TheScreenShowsTheChangedKeyAndTrustingItConnects) {
    const QString old = server->hostKeyFingerprint();
    keptKey = old;
    server->regenerateHostKey();
    const QString fresh = server->hostKeyFingerprint();
    SshTerminalTarget t;
    t.ip = QStringLiteral("192.168.88.1");
    t.user = QStringLiteral("admin");
    t.pass = QString::fromLatin1(kPassword);
    // This local hides the fixture's screen() method for the rest of the test, so the checks go
    // through the dialog and the session instead.
    SshTerminalScreen screen(t, deps(), true);
    screen.show();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::drive(
        clock, [&] { return (dialog = screen.findChild<QDialog*>(QStringLiteral("hostKeyChangedDialog"))); }, 2s));
    // Captures the dialog pointer by value, so it must be created after the wait has filled it in.
    auto label = [dialog](const char* name) {
        auto* l = dialog->findChild<QLabel*>(QLatin1String(name));
        return l ? l->text() : QString();
    };
    EXPECT_EQ(label("hostKeyKept"), old);
    EXPECT_EQ(label("hostKeyNew"), fresh);
    auto* trust = dialog->findChild<QPushButton*>(QStringLiteral("hostKeyTrust"));
    ASSERT_TRUE(trust);
    // The new key must not be used while the question is still open.
    EXPECT_FALSE(screen.session()->connected());
    trust->click();
    ASSERT_TRUE(test::drive(
        clock, [&] { return screen.session()->connected(); }, 2s));
    EXPECT_EQ(remembered, QStringList{fresh});
}

TEST_F(TerminalSession, AnAddressWithoutARouterRecordKeepsItsFirstKeyAndRefusesAChangedOne) {
    QTemporaryDir dir;
    const TerminalHostKeys keys(dir.filePath(QStringLiteral("keys.json")));
    const QString address = QStringLiteral("192.168.88.1");
    const QString first = server->hostKeyFingerprint();
    {
        SshTerminalDeps d = deps();
        // Replaces the fixture's pin with one backed by the file, so the key is recorded there and
        // not in the remembered list. The enclosing block ends this session before the key is
        // replaced.
        d.pin = keys.pinFor(address, 22, false);
        auto s = session(std::move(d));
        startAndWait(*s);
        ASSERT_TRUE(s->connected()) << screen().toStdString();
    }
    EXPECT_EQ(keys.keptFor(address, 22, false), first) << "recorded at the first session";
    // Entries are told apart by address, port and the relay flag together, so a key learned
    // directly says nothing about a router reached through the relay at the same address.
    EXPECT_TRUE(keys.keptFor(address, 22, true).isEmpty()) << "the same address through the relay is another router";
    // Keeps only the read bits for the group and for others; an empty result means neither may
    // read the file.
    EXPECT_EQ(QFile(dir.filePath(QStringLiteral("keys.json"))).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    terminal.feed("\x1b[2J\x1b[H");
    server->regenerateHostKey();
    SshTerminalDeps d = deps();
    // The pin is fetched again because it now has to carry the key that the first session
    // recorded.
    d.pin = keys.pinFor(address, 22, false);
    auto replaced = session(std::move(d));
    startAndWait(*replaced);
    EXPECT_FALSE(replaced->connected());
    EXPECT_TRUE(screen().contains(QStringLiteral("Connection Failed:\nThe router's SSH host key has changed")))
        << screen().toStdString();
    EXPECT_TRUE(server->execLines().isEmpty());
    EXPECT_EQ(keys.keptFor(address, 22, false), first) << "a refused key replaces nothing";
}

TEST(TerminalRoute, NamesItsRouterRecordByIdAndNeverByAddress) {
    // Two of the shop's routers at the same address, each with its own host key.
    RouterModel first;
    first.id = QStringLiteral("first");
    first.routerIp = QStringLiteral("192.168.88.1");
    first.username = QStringLiteral("admin");
    first.password = QStringLiteral("one");
    first.sshHostKey = QStringLiteral("SHA256:first");
    // The records below start as copies of the first. This one shares its address and user and
    // differs in id, password and key, so a lookup by address would not tell the two apart.
    RouterModel second = first;
    second.id = QStringLiteral("second");
    second.password = QStringLiteral("two");
    second.sshHostKey = QStringLiteral("SHA256:second");
    RouterModel remote = first;
    remote.id = QStringLiteral("remote");
    remote.mode = ChannelMode::remote;
    remote.remoteIp = QStringLiteral("10.8.0.7/32");
    // A record may keep its address with the network's prefix length.
    RouterModel prefixed = first;
    prefixed.id = QStringLiteral("prefixed");
    prefixed.routerIp = QStringLiteral("192.168.88.1/24");
    const QList<RouterModel> routers{first, second, remote, prefixed};
    // The password "typed" appears in no record. A route that carries it was built from these
    // arguments, while "one" or "two" shows that it came from a record.
    const QVariantMap address{{QStringLiteral("ip"), QStringLiteral("192.168.88.1")},
                              {QStringLiteral("user"), QStringLiteral("admin")},
                              {QStringLiteral("pass"), QStringLiteral("typed")},
                              {QStringLiteral("isRemote"), false}};
    const auto naming = [&](const char* id) {
        QVariantMap m = address;
        m.insert(QStringLiteral("routerId"), QString::fromLatin1(id));
        return m;
    };
    // Each row gives the arguments and the route expected from them. An id that matches no record
    // falls back to the typed address and password, just like arguments without an id.
    const struct {
        QVariantMap extra;
        const char* id; // none: no record
        const char* ip;
        const char* pass;
        bool remote;
    } cases[] = {
        {naming("second"), "second", "192.168.88.1", "two", false},
        {naming("first"), "first", "192.168.88.1", "one", false},
        {naming("remote"), "remote", "10.8.0.7", "one", true},
        {naming("prefixed"), "prefixed", "192.168.88.1", "one", false},
        // An address alone names no record, though two are at it.
        {address, nullptr, "192.168.88.1", "typed", false},
        {naming("gone"), nullptr, "192.168.88.1", "typed", false},
    };
    for (const auto& c : cases) {
        const TerminalRoute route = terminalRouteOf(routers, c.extra);
        const std::string label = c.extra.value(QStringLiteral("routerId")).toString().toStdString();
        // A route without a record is compared as an empty string, which matches the rows whose id
        // is null.
        EXPECT_EQ(route.router ? route.router->id.toStdString() : std::string(), c.id ? std::string(c.id) : "")
            << label;
        EXPECT_EQ(route.target.ip, QString::fromLatin1(c.ip)) << label;
        EXPECT_EQ(route.target.pass, QString::fromLatin1(c.pass)) << label;
        EXPECT_EQ(route.target.isRemote, c.remote) << label;
        // No row passes a port, so 22 is the default being checked.
        EXPECT_EQ(route.target.port, 22) << label;
        if (route.router) {
            // Only the second record has a key of its own; the remote and prefixed ones are copies
            // of the first and carry its key.
            EXPECT_EQ(route.router->sshHostKey, (c.id == std::string("second") ? second : first).sshHostKey);
        }
    }
}

// The relay: an OpenSSH server that takes the relay key.
class TerminalViaRelay : public TerminalSession {
protected:
    // The base part must run first because the relay leads to the simulator it starts. The key
    // stored here is the client key of the local SSH server, under the name the relay code looks
    // up.
    void SetUp() override {
        TerminalSession::SetUp();
        QString error;
        ASSERT_TRUE(jump.start(&error)) << error.toStdString();
        test::run(store.write(QString::fromLatin1(RelaySshAccount::kPrivateKeyCredential), jump.clientKey()));
    }
    // Builds on deps(), so the router leg keeps its endpoint, host key and logging, and only the
    // relay account and its key are added.
    SshTerminalDeps relayDeps() {
        SshTerminalDeps d = deps();
        d.relay.credentials = &store;
        d.relay.relay = [this] {
            RelaySshAccount a;
            a.host = QStringLiteral("127.0.0.1");
            // A held relay wins over the off switch, and the running server is used when neither
            // is set. The choice is made each time the account is asked for, so a test can set the
            // switches after this call.
            a.port = heldRelay ? heldRelay->port() : relayOff ? closedPort() : jump.port();
            a.account = jump.user();
            a.hostKey = jump.hostFingerprint();
            return a;
        };
        return d;
    }
    test::LocalSshd jump;
    InMemoryCredentialStore store;
    bool relayOff = false;
    // A relay that takes the connection and never answers: the login waits.
    std::unique_ptr<test::PortListener> heldRelay;
};

TEST_F(TerminalViaRelay, ShellThroughTheRelayWithTheKeyFromTheCredentialStore) {
    auto s = session(relayDeps(), QString::fromLatin1(kPassword), true);
    startAndWait(*s);
    ASSERT_TRUE(s->connected()) << screen().toStdString();
    // The order of the lines follows the legs: relay login, tunnel to the router, router login,
    // then the shell.
    EXPECT_EQ(lines().mid(0, 6),
              (QStringList{QStringLiteral("Initializing..."), QStringLiteral("Connecting to Cloud..."),
                           QStringLiteral("Cloud Relay Active. [OK]"), QStringLiteral("Tunnel socket established."),
                           QStringLiteral("Router Authentication Successful."),
                           QStringLiteral("Router Authenticated. Starting Shell...")}));
    // The session asked once, for the tunnel address. The endpoint function is what turned it into
    // the simulator's local port.
    EXPECT_EQ(asked, QStringList{QStringLiteral("10.8.0.7")});
    terminal.textInput(QStringLiteral(":put tunnelled\r"));
    ASSERT_TRUE(test::spinUntil([&] { return screen().contains(QStringLiteral("\ntunnelled\n")); }));
    s->dispose();
    // Closing has to be seen at the far end as well: the router's own session must end, not just
    // the terminal's side.
    EXPECT_TRUE(test::spinUntil([this] { return server->activeSessions() == 0; }));
}

TEST_F(TerminalViaRelay, EachLegRetriesTwiceThenEndsWithItsLabelAndHint) {
    const struct {
        bool relayOff;
        bool routerOff;
        const char* label;
        const char* hint;
    } cases[] = {
        {false, true, "ROUTER",
         "The VPS is reachable but the router did not answer through the tunnel. Open Diagnostics and check Remote "
         "Access."},
        {true, false, "CLOUD", "The VPS did not accept the connection. Check this phone has internet, then try again."},
    };
    for (const auto& c : cases) {
        // The terminal is shared by all rows, so the counts below would include the previous row's
        // attempts without this.
        terminal.feed("\x1b[2J\x1b[H");
        relayOff = c.relayOff;
        routerSshOff = c.routerOff;
        const auto startedAt = clock.monotonic();
        auto s = session(relayDeps(), QString::fromLatin1(kPassword), true);
        startAndWait(*s);
        const QString label = QString::fromLatin1(c.label);
        const QString text = screen();
        // The label belongs to the pattern, so "Connecting to Cloud (attempt 3)" is not counted.
        // Three attempts give two retry lines, and the last failure gives the error line instead.
        EXPECT_EQ(text.count(label + QStringLiteral(" attempt ")), 2) << text.toStdString();
        EXPECT_TRUE(text.contains(label + QStringLiteral(" attempt 1 failed, retrying...")));
        EXPECT_TRUE(text.contains(label + QStringLiteral(" attempt 2 failed, retrying...")));
        EXPECT_TRUE(text.contains(QStringLiteral("Connecting to Cloud (attempt 3)...")));
        EXPECT_EQ(colourOf(label + QStringLiteral(" attempt 1")), 3) << "yellow";
        EXPECT_EQ(colourOf(QStringLiteral("[") + label + QStringLiteral(" ERROR]: ")), 1) << "red";
        // The hint is longer than the 80 columns, so this also relies on screen() joining wrapped
        // rows back into one line.
        EXPECT_TRUE(text.endsWith(QString::fromLatin1(c.hint))) << text.toStdString();
        // A refused relay never becomes active, hence 0. With only the router off, each of the
        // three attempts gets through the relay first, hence 3.
        EXPECT_EQ(text.count(QStringLiteral("Cloud Relay Active.")), c.relayOff ? 0 : 3);
        // Measured on the fake clock: 700 ms after the first failure and 1400 ms after the second
        // make 2100 ms. It is a lower bound because the driven clock may go past the end of a
        // wait.
        EXPECT_GE(clock.monotonic() - startedAt, 2100ms) << "waits of 0.7 and 1.4 s";
        EXPECT_FALSE(s->connected());
    }
}

// A remote router reset without its key: the tunnel leg's refusal offers both
// keys like a direct one, and trusting the new one signs in through the relay.
TEST_F(TerminalViaRelay, AChangedRouterKeyBehindTheRelayIsOfferedAndTrustingItConnects) {
    const QString old = server->hostKeyFingerprint();
    keptKey = old;
    server->regenerateHostKey();
    const QString fresh = server->hostKeyFingerprint();
    auto s = session(relayDeps(), QString::fromLatin1(kPassword), true);
    QList<SshHostKeyChange> offered;
    QObject::connect(s.get(), &SshTerminalSession::hostKeyRefused, [&](const SshHostKeyChange& c) { offered << c; });
    startAndWait(*s);
    EXPECT_FALSE(s->connected());
    EXPECT_TRUE(screen().contains(QStringLiteral("[ROUTER ERROR]: The router's SSH host key has changed")))
        << screen().toStdString();
    ASSERT_EQ(offered.size(), 1) << screen().toStdString();
    EXPECT_EQ(offered[0], (SshHostKeyChange{old, fresh}));
    // The refusal comes before any shell, so the router has run no command.
    EXPECT_TRUE(server->execLines().isEmpty());
    bool done = false;
    detach([](SshTerminalSession* s, QString seen, bool* done) -> QCoro::Task<> {
        co_await s->trustNewHostKeyAndRetry(seen);
        *done = true;
    }(s.get(), fresh, &done));
    ASSERT_TRUE(test::drive(
        clock, [&] { return done; }, 2s));
    EXPECT_EQ(remembered, QStringList{fresh});
    EXPECT_TRUE(s->connected()) << screen().toStdString();
    EXPECT_EQ(offered.size(), 1);
}

TEST_F(TerminalViaRelay, ClosingDuringTheWaitEndsTheLines) {
    routerSshOff = true;
    auto s = session(relayDeps(), QString::fromLatin1(kPassword), true);
    bool done = false;
    detach([](SshTerminalSession* s, bool* done) -> QCoro::Task<> {
        co_await s->start();
        *done = true;
    }(s.get(), &done));
    // The first failure needs no fake time, so the clock stays still here and the session comes to
    // rest in its first wait.
    ASSERT_TRUE(test::spinUntil([&] { return screen().contains(QStringLiteral("ROUTER attempt 1 failed")); }));
    // Moves the clock only until the second failure, which leaves the session in its longer wait
    // of 1.4 s when it is closed.
    ASSERT_TRUE(test::drive(
        clock, [&] { return screen().contains(QStringLiteral("ROUTER attempt 2 failed")); }, 1s));
    s->dispose();
    const QString before = screen();
    // A closed session must still let start() finish; otherwise the awaiting coroutine would hang.
    EXPECT_TRUE(test::drive(
        clock, [&] { return done; }, 2s));
    // Goes well past the 1.4 s wait, so a retry that survived the close would have written its
    // line by now.
    clock.advance(5s);
    test::drainEvents();
    EXPECT_EQ(screen(), before);
    EXPECT_FALSE(screen().contains(QStringLiteral("attempt 3")));
}

TEST_F(TerminalViaRelay, ClosingDuringTheRelayLoginEndsItAtOnce) {
    heldRelay = std::make_unique<test::PortListener>();
    auto s = session(relayDeps(), QString::fromLatin1(kPassword), true);
    bool done = false;
    detach([](SshTerminalSession* s, bool* done) -> QCoro::Task<> {
        co_await s->start();
        *done = true;
    }(s.get(), &done));
    // Waits until the relay has taken the connection, so the close arrives in the middle of the
    // login and not before it.
    ASSERT_TRUE(test::spinUntil([&] { return heldRelay->connections == 1; }));
    const QString before = screen();
    // The fake clock stands still: only the close can end the login.
    s->dispose();
    EXPECT_TRUE(test::spinUntil([&] { return heldRelay->closed; }, 2s))
        << "the relay connection is closed, not left to its 15 s wait";
    EXPECT_TRUE(test::spinUntil([&] { return done; }, 2s));
    EXPECT_EQ(screen(), before) << "nothing more is written";
}

TEST(TerminalModule, HoldsNoPrivateKey) {
    QStringList found;
    int read = 0;
    // The tests folder is not in this list, so the search text in this test does not find itself.
    for (const char* dir : {"features/winbox_terminal", "features/winbox", "core/services/ssh", "app"}) {
        QDirIterator it(test::sourceDir() + QLatin1Char('/') + QLatin1String(dir), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly)) continue;
            // Counts only files that could be opened. Without the check on this number, a wrong
            // source path would read nothing and the test would still pass.
            ++read;
            if (f.readAll().contains("PRIVATE KEY")) found << f.fileName();
        }
    }
    EXPECT_GT(read, 10) << "the sources are read";
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char(' ')).toStdString();
}

} // namespace ssh_terminal_session_tests
