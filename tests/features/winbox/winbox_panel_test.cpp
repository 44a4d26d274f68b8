// The Remote WinBox panel offscreen.
#include "features/winbox/view_desktop/winbox_desktop_view.h"

#include "core/widgets/toast/app_toast.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/test_support.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace winbox_panel_tests {

using namespace qm;
using namespace std::chrono_literals;

// Drives the WinBox panel offscreen and reads back what its widgets say. Each test hands Panel a
// coroutine that supplies the routers and, where a tunnel matters, forwarding settings that point
// at a local SSH server. Panel puts one fake clock into the view, the forward and the relay, so
// time moves only when a test moves it. Tests then click widgets found by object name, let events
// or the clock run, and compare label texts. The last test also opens a plain socket to the
// forwarded port, to see from outside what destroying the view does.
RouterModel routerOf(const char* id, const char* name, std::optional<QString> remote, const char* password = "pw-1") {
    RouterModel r;
    r.id = QString::fromLatin1(id);
    r.name = QString::fromLatin1(name);
    r.hardwareModel = QStringLiteral("hAP ax2");
    r.remoteIp = std::move(remote);
    r.username = QStringLiteral("admin");
    r.password = QString::fromLatin1(password);
    return r;
}

// Listening on port 0 makes the system pick a free number. The listener is destroyed on return, so
// a connection to that port is refused instead of left waiting.
quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

struct Panel {
    // Declared before the view so that it is destroyed after it: the view and its forward hold the
    // address of this clock.
    FakeClock clock;
    std::unique_ptr<WinboxDesktopView> view;

    // Takes the forward settings by value because it writes its own clock into them. All three
    // clock pointers must name the same clock, otherwise advancing it would move the panel's
    // timers but not those of the forward or the relay.
    explicit Panel(std::function<QCoro::Task<QList<RouterModel>>()> load, WinboxForwardDeps forward = {}) {
        WinboxPanelDeps deps;
        deps.clock = &clock;
        deps.loadRouters = std::move(load);
        forward.clock = &clock;
        forward.relay.clock = &clock;
        deps.forward = forward;
        view = std::make_unique<WinboxDesktopView>(std::move(deps));
        view->resize(720, 560);
        view->show();
        test::drainEvents();
    }
    template <typename T = QWidget>
    T* find(const char* name) const {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const {
        auto* l = find<QLabel>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
};

// The list lives in the function object and not in the coroutine frame, so the function object
// must outlive a load it has started. The load returns a copy, which lets it be called again with
// the same result.
std::function<QCoro::Task<QList<RouterModel>>()> routers(QList<RouterModel> list) {
    return [list]() -> QCoro::Task<QList<RouterModel>> { co_return list; };
}

TEST(WinboxPanel, NoRoutersALoadErrorAndNoTunnelAddress) {
    Panel empty(routers({}));
    ASSERT_TRUE(test::spinUntil([&] { return empty.find("winbox-no-routers") != nullptr; }));
    EXPECT_EQ(empty.text("winbox-no-routers-text"), QStringLiteral("No routers in this shop yet."));
    EXPECT_EQ(empty.find("winbox-router"), nullptr);

    Panel broken([]() -> QCoro::Task<QList<RouterModel>> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is therefore kept in the task and comes out where the view awaits it, not from
        // the call itself.
        throw AppException(QStringLiteral("Shop ID not found"));
        co_return {};
    });
    ASSERT_TRUE(test::spinUntil([&] { return broken.find("winbox-load-error") != nullptr; }));
    EXPECT_TRUE(broken.text("winbox-load-error-text").startsWith(QStringLiteral("Could not load routers: ")));
    EXPECT_TRUE(broken.text("winbox-load-error-text").contains(QStringLiteral("Shop ID not found")));

    // Without a tunnel address the note takes the place of the connect button, while the router
    // picker stays and joins name and hardware model.
    Panel local(routers({routerOf("r1", "Front", std::nullopt)}));
    ASSERT_TRUE(test::spinUntil([&] { return local.find("winbox-no-tunnel") != nullptr; }));
    EXPECT_EQ(local.find("winbox-connect"), nullptr) << "only the note";
    EXPECT_EQ(local.find<QComboBox>("winbox-router")->currentText(), QStringLiteral("Front — hAP ax2"));
}

TEST(WinboxPanel, ThePasswordHidesAfterTenSecondsOrOnARouterSwitchAndCopies) {
    Panel p(routers({routerOf("r1", "Front", QStringLiteral("10.8.0.7/32"), "secret-1"),
                     routerOf("r2", "Back", QStringLiteral("10.8.0.9"), "")}));
    ASSERT_TRUE(test::spinUntil([&] { return p.find("winbox-password") != nullptr; }));
    // The mask is eight bullets whatever the password: "secret-1" has eight characters, but the
    // second router's empty password is expected to show the same eight.
    const QString bullets(8, QChar(0x2022));
    EXPECT_EQ(p.text("winbox-tunnel"), QStringLiteral("10.8.0.7"));
    EXPECT_EQ(p.text("winbox-password"), bullets);
    EXPECT_EQ(p.text("winbox-host"), QStringLiteral("—"));
    EXPECT_EQ(p.text("winbox-status"), QStringLiteral("● not connected"));
    EXPECT_FALSE(p.find<QToolButton>("winbox-copy-host")->isEnabled());
    EXPECT_EQ(p.find<QPushButton>("winbox-connect")->text(), QStringLiteral("Connect"));

    p.find<QToolButton>("winbox-reveal")->click();
    test::drainEvents();
    EXPECT_EQ(p.text("winbox-password"), QStringLiteral("secret-1"));
    EXPECT_EQ(p.find<QToolButton>("winbox-reveal")->toolTip(), QStringLiteral("Hide"));
    // Checks both sides of the limit: at 9 s the password is still readable, and one more second
    // makes 10 s and hides it.
    p.clock.advance(9s);
    test::drainEvents();
    EXPECT_EQ(p.text("winbox-password"), QStringLiteral("secret-1"));
    p.clock.advance(1s);
    test::drainEvents();
    EXPECT_EQ(p.text("winbox-password"), bullets);

    p.find<QToolButton>("winbox-reveal")->click();
    test::drainEvents();
    EXPECT_EQ(p.text("winbox-password"), QStringLiteral("secret-1"));
    QComboBox* pick = p.find<QComboBox>("winbox-router");
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the test emits it itself.
    pick->setCurrentIndex(1);
    emit pick->activated(1);
    test::drainEvents();
    // The clock has not moved since the second reveal, so only the switch can have hidden the
    // password.
    EXPECT_EQ(p.text("winbox-password"), bullets) << "another router hides it";
    EXPECT_FALSE(p.find<QToolButton>("winbox-reveal")->isEnabled()) << "an empty password";
    EXPECT_FALSE(p.find<QToolButton>("winbox-copy-password")->isEnabled());
    // Coming back to the first router must not bring back its earlier revealed state.
    pick->setCurrentIndex(0);
    emit pick->activated(0);
    test::drainEvents();
    EXPECT_EQ(p.text("winbox-password"), bullets);

    // The password is masked at this point, so the copy has to take the real text and not the
    // bullets on the label.
    p.find<QToolButton>("winbox-copy-password")->click();
    test::drainEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("secret-1"));
    QWidget* bar = currentSnackBar(p.view.get());
    ASSERT_TRUE(bar);
    bool found = false;
    for (QLabel* l : bar->findChildren<QLabel*>()) found = found || l->text() == QStringLiteral("Password copied");
    EXPECT_TRUE(found);
}

TEST(WinboxPanel, EachLegHasItsNote) {
    test::LocalSshd jump;
    // The server accepts the login but may open forwards to port 1 only. A request for the WinBox
    // port is refused, which makes the router leg fail while the relay leg works.
    jump.extraConfig = QStringLiteral("PermitOpen 127.0.0.1:1\nPermitTTY no\n");
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    InMemoryCredentialStore store;
    test::run(store.write(QString::fromLatin1(RelaySshAccount::kPrivateKeyCredential), jump.clientKey()));
    // Captured by reference and read whenever the account is built, so flipping it later moves the
    // next attempt from the refused port to the running server.
    bool relayOff = true;
    WinboxForwardDeps forward;
    forward.relay.credentials = &store;
    forward.relay.relay = [&] {
        RelaySshAccount a;
        a.host = QStringLiteral("127.0.0.1");
        a.port = relayOff ? closedPort() : jump.port();
        a.account = jump.user();
        a.hostKey = jump.hostFingerprint();
        return a;
    };
    forward.relay.endpoints = [](const QString&) { return RouterEndpoint{QStringLiteral("127.0.0.1")}; };
    forward.preferredPort = closedPort();
    forward.winboxPort = closedPort();
    Panel p(routers({routerOf("r1", "Front", QStringLiteral("10.8.0.7"))}), forward);
    ASSERT_TRUE(test::spinUntil([&] { return p.find("winbox-connect") != nullptr; }));
    EXPECT_EQ(p.find("winbox-failure"), nullptr);

    p.find<QPushButton>("winbox-connect")->click();
    ASSERT_TRUE(test::drive(
        p.clock, [&] { return p.find("winbox-failure") != nullptr; }, 2s));
    EXPECT_EQ(
        p.text("winbox-failure-text"),
        QStringLiteral("The VPS did not accept the connection. Check this machine has internet, then try again."));
    EXPECT_EQ(p.text("winbox-status"), QStringLiteral("● failed"));
    EXPECT_EQ(p.find<QPushButton>("winbox-connect")->text(), QStringLiteral("Connect"));

    relayOff = false;
    p.find<QPushButton>("winbox-connect")->click();
    // Lets the new attempt clear the first failure. The wait below only asks whether a failure
    // widget exists, so a leftover one would end it at once with the old text.
    test::drainEvents();
    ASSERT_TRUE(test::drive(
        p.clock, [&] { return p.find("winbox-failure") != nullptr; }, 2s));
    // The note names 8291 although this test forwards to another port: the wording does not follow
    // the configured number.
    EXPECT_EQ(p.text("winbox-failure-text"),
              QStringLiteral("The VPS is reachable but the router did not answer on 8291 through the tunnel. Check "
                             "Remote Access and that WinBox service is enabled."));
    EXPECT_TRUE(
        p.text("winbox-launch-note-text").startsWith(QStringLiteral("Launching WinBox directly is not wired up")));
}

TEST(WinboxPanel, ClosingThePanelEndsItsForwardAndTheConnectionsItCarries) {
    QTcpServer winbox;
    ASSERT_TRUE(winbox.listen(QHostAddress::LocalHost, 0));
    test::LocalSshd jump;
    // The only destination the server may open is the listener above, so a connected forward
    // proves that the configured port was requested.
    jump.extraConfig = QStringLiteral("PermitOpen 127.0.0.1:%1\nPermitTTY no\n").arg(winbox.serverPort());
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    InMemoryCredentialStore store;
    test::run(store.write(QString::fromLatin1(RelaySshAccount::kPrivateKeyCredential), jump.clientKey()));
    WinboxForwardDeps forward;
    forward.relay.credentials = &store;
    forward.relay.relay = [&] {
        RelaySshAccount a;
        a.host = QStringLiteral("127.0.0.1");
        a.port = jump.port();
        a.account = jump.user();
        a.hostKey = jump.hostFingerprint();
        return a;
    };
    forward.relay.endpoints = [](const QString&) { return RouterEndpoint{QStringLiteral("127.0.0.1")}; };
    forward.preferredPort = 0;
    forward.winboxPort = winbox.serverPort();
    // Declared last so that it goes first: the relay function refers to the server and the store
    // in this scope.
    Panel p(routers({routerOf("r1", "Front", QStringLiteral("10.8.0.7"))}), forward);
    ASSERT_TRUE(test::spinUntil([&] { return p.find("winbox-connect") != nullptr; }));
    p.find<QPushButton>("winbox-connect")->click();
    // The forward may not exist yet, so the pointer is checked and looked up afresh on each poll.
    // The port is copied out below because the service goes away with the view.
    const auto connected = [&] {
        const WinboxForward* f = p.view->service()->forwardFor(QStringLiteral("r1"));
        return f && f->status == ForwardStatus::connected && f->localPort;
    };
    ASSERT_TRUE(test::drive(p.clock, connected, 2s));
    const quint16 port = *p.view->service()->forwardFor(QStringLiteral("r1"))->localPort;
    EXPECT_EQ(p.text("winbox-host"), QStringLiteral("127.0.0.1:%1").arg(port));

    // A plain system socket works without Qt's event loop, so it can still report on the
    // connection once the panel is gone.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes a connect before the application accepts it. Waiting for the count
    // makes sure the forward really carries this connection before the view is destroyed.
    ASSERT_TRUE(test::spinUntil([&] { return p.view->service()->openConnections(QStringLiteral("r1")) == 1; }));

    p.view.reset();
    // Limits the read to 5 s, so a connection left open gives -1 and a failed check instead of a
    // hanging test.
    timeval wait{5, 0};
    ::setsockopt(held, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    // A result of 0 means an orderly close by the other end; a timeout or a reset would give -1.
    // The read blocks this thread, so no events run here to finish a delayed close.
    EXPECT_EQ(::recv(held, &byte, 1, 0), 0) << "the carried connection is closed";
    ::close(held);
    const int again = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(::connect(again, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the listener is closed";
    ::close(again);
}

} // namespace winbox_panel_tests
