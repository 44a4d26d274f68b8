// The simulator's SSH side, seen through the program's own SSH client.
#include "tools/routersim/sim_ssh.h"

#include "core/services/ssh/ssh_session.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Runs a real SSH server over a simulated router and connects to it on the loopback address with
// the program's client. Tests change the router's tables directly and look at the effect through
// SSH, or the other way round. The server reads the router while it runs, so the router has to
// outlive it.
class SimSsh : public ::testing::Test {
protected:
    void SetUp() override {
        router.defineMenu(QStringLiteral("/file"));
        router.defineMenu(QStringLiteral("/user"));
        router.addItem(QStringLiteral("/user"),
                       {{QStringLiteral("name"), QStringLiteral("admin")}, {QStringLiteral("password"), kPassword}});
        router.defineMenu(QStringLiteral("/ip/hotspot/profile"));
        // Two profiles, so that a [find] without a condition has more than one row to change.
        router.addItem(QStringLiteral("/ip/hotspot/profile"), {{QStringLiteral("name"), QStringLiteral("default")}});
        router.addItem(QStringLiteral("/ip/hotspot/profile"), {{QStringLiteral("name"), QStringLiteral("hsprof1")}});
        server = std::make_unique<sim::SimSshServer>(router);
        ASSERT_TRUE(server->listen()) << server->errorString().toStdString();
    }
    void TearDown() override { server.reset(); }

    // Reads the port at the time of the call, so it needs a listening server and has to be called
    // again after the server is replaced. No host key is pinned here; a test that wants one sets
    // it on the result.
    SshEndpoint endpoint(QString password = QString::fromLatin1(kPassword)) const {
        SshEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = server->port();
        e.user = QStringLiteral("admin");
        e.password = std::move(password);
        return e;
    }
    // Waits for the open to finish and hands over the session. A refused login comes out as an
    // SshException.
    std::unique_ptr<SshSession> open() { return test::run(SshSession::open(endpoint())); }

    static constexpr const char* kPassword = "Rtr-Pass-1";
    sim::SimRouter router;
    std::unique_ptr<sim::SimSshServer> server;
};

TEST_F(SimSsh, PasswordLoginAgainstTheUsersAndTheHostKey) {
    auto session = open();
    EXPECT_EQ(session->hostKey(), server->hostKeyFingerprint());
    EXPECT_TRUE(session->hostKey().startsWith(QStringLiteral("SHA256:")));
    session->close();

    EXPECT_THROW(test::run(SshSession::open(endpoint(QStringLiteral("wrong")))), SshException);
    // Changes the password in the table under a running server. The default endpoint still carries
    // the old one, so it must now fail, while the new one gets in without a restart of the server.
    router.updateItem(QStringLiteral("/user"), router.items(QStringLiteral("/user")).first().value(".id"),
                      {{QStringLiteral("password"), QStringLiteral("changed")}});
    EXPECT_THROW(test::run(SshSession::open(endpoint())), SshException) << "the table is read at each login";
    EXPECT_NO_THROW(test::run(SshSession::open(endpoint(QStringLiteral("changed"))))->close());

    // The key stays with the router (a new server on it offers the same one) until it is replaced.
    const QString before = server->hostKeyFingerprint();
    // The new server is built before the old one is destroyed, so for a moment both stand on the
    // same router. The key must come from the router for the two fingerprints to match.
    server = std::make_unique<sim::SimSshServer>(router);
    ASSERT_TRUE(server->listen());
    EXPECT_EQ(server->hostKeyFingerprint(), before);
    server->regenerateHostKey();
    EXPECT_NE(server->hostKeyFingerprint(), before);
    // Built afresh because the new server may have another port. The password is the right one, so
    // the replaced key is the one thing that can stop this login, and it must do so with its own
    // exception type.
    SshEndpoint pinned = endpoint(QStringLiteral("changed"));
    pinned.pinnedHostKey = before;
    EXPECT_THROW(test::run(SshSession::open(pinned)), SshHostKeyMismatch);
}

TEST_F(SimSsh, TheHostKeyIsKeptInTheStateFileAndOutlivesTheProcess) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("sim.json"));
    const QString before = server->hostKeyFingerprint();
    ASSERT_FALSE(before.isEmpty());
    QString error;
    ASSERT_TRUE(router.saveFile(file, &error)) << error.toStdString();

    // Another process: a router read from the state file offers the same key.
    sim::SimRouter again;
    ASSERT_TRUE(again.loadFile(file, &error)) << error.toStdString();
    // Never listens: the key is there as soon as the server is built over the router.
    sim::SimSshServer restarted(again);
    EXPECT_EQ(restarted.hostKeyFingerprint(), before);

    // A new key replaces the kept one, in the state too.
    restarted.regenerateHostKey();
    const QString replaced = restarted.hostKeyFingerprint();
    EXPECT_NE(replaced, before);
    // The new key is held by the router in memory and reaches the file only with this save. The
    // third router then shows that the file has the new key and not the first one.
    ASSERT_TRUE(again.saveFile(file, &error)) << error.toStdString();
    sim::SimRouter third;
    ASSERT_TRUE(third.loadFile(file, &error)) << error.toStdString();
    EXPECT_EQ(sim::SimSshServer(third).hostKeyFingerprint(), replaced);
}

// An exec line gives an exit status and its output. A script error ends with status 1 and puts its
// message in the output, while a [find] that matches nothing is a silent success.
TEST_F(SimSsh, ExecLinesRunOnTheRouter) {
    auto session = open();
    struct Case {
        const char* line;
        int status;
        const char* outStart;
    };
    const Case cases[] = {
        {":put [/system identity get name]", 0, "MikroTik\n"},
        {"/ip hotspot profile set [find] html-directory=flash/quillmeade-theme", 0, ""},
        {"/ip hotspot profile set [find name=nothere] html-directory=x", 0, ""},
        {":error \"it broke\"", 1, "it broke"},
    };
    for (const Case& c : cases) {
        const SshExecResult r = test::run(session->exec(QString::fromLatin1(c.line)));
        EXPECT_EQ(r.exitStatus, c.status) << c.line << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.startsWith(c.outStart)) << c.line << ": " << r.out.toStdString();
        // Every text starts with an empty prefix, so the check above can't fail for the silent
        // lines. They need this one to show that nothing was printed.
        if (c.status == 0 && !*c.outStart) {
            EXPECT_TRUE(r.out.isEmpty()) << c.line << ": " << r.out.toStdString();
        }
    }
    // Both profiles must have the value from the second line. The third line would have left x
    // here if its empty [find] had been taken as all rows.
    for (const sim::SimItem& p : router.items(QStringLiteral("/ip/hotspot/profile")))
        EXPECT_EQ(p.value(QStringLiteral("html-directory")), QStringLiteral("flash/quillmeade-theme"));
    // The line that failed is recorded too, so all four are counted.
    EXPECT_EQ(server->execLines().size(), static_cast<qsizetype>(std::size(cases)));
}

// Goes through the same steps twice, on a router without a flash disk and on one with it, where
// the new directory is made under flash. The menu is cleared first, so files from the first pass
// don't show up in the second.
TEST_F(SimSsh, SftpOverTheFilesTheRouterLists) {
    for (const bool flash : {false, true}) {
        SCOPED_TRACE(flash ? "with flash" : "without flash");
        router.clearMenu(QStringLiteral("/file"));
        router.addItem(QStringLiteral("/file"),
                       {{QStringLiteral("name"), QStringLiteral("skin")}, {QStringLiteral("type"), "directory"}});
        if (flash) sim::addFlashDisk(router);
        auto session = open();
        QStringList root = test::run(session->listDirectory(QStringLiteral("/")));
        root.sort();
        EXPECT_EQ(root, flash ? (QStringList{"flash", "skin"}) : QStringList{"skin"});
        const QString dir = flash ? QStringLiteral("flash/theme") : QStringLiteral("theme");

        // An upload doesn't make its parent directories; they have to be made one level at a time,
        // and making one twice is an error.
        EXPECT_THROW(test::run(session->upload(dir + "/a.txt", "x")), SshException) << "no such directory yet";
        test::run(session->makeDirectory(dir));
        EXPECT_THROW(test::run(session->makeDirectory(dir)), SshException) << "it exists";
        test::run(session->makeDirectory(dir + "/img"));
        // 204807 bytes, so the transfer takes many packets and ends with a partial block. The
        // pattern repeats every 251 bytes, which doesn't line up with block sizes that are powers
        // of two, so lost or swapped blocks change the result.
        QByteArray big(200 * 1024 + 7, '\0');
        for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
        test::run(session->upload(dir + "/img/logo.png", big));
        test::run(session->upload(dir + "/login.html", "<html>first, and longer</html>"));
        // Shorter than the page it replaces, 16 bytes against 30, so a write that didn't truncate
        // would leave the old tail in the contents and the wrong size in the row.
        test::run(session->upload(dir + "/login.html", "<html>two</html>"));

        EXPECT_EQ(test::run(session->download(dir + "/img/logo.png")), big);
        // Reads the bytes on the router's side as well, so an upload and a download with the same
        // mistake can't cancel each other out.
        EXPECT_EQ(sim::simFileBytes(router, dir + "/img/logo.png"), big);
        const auto page = router.findItem(QStringLiteral("/file"), QStringLiteral("name"), dir + "/login.html");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->value(QStringLiteral("contents")), QStringLiteral("<html>two</html>")) << "truncated";
        EXPECT_EQ(page->value(QStringLiteral("type")), QStringLiteral(".html file"));
        EXPECT_EQ(page->value(QStringLiteral("size")), QStringLiteral("16"));
        const auto dirRow = router.findItem(QStringLiteral("/file"), QStringLiteral("name"), dir);
        ASSERT_TRUE(dirRow);
        EXPECT_EQ(dirRow->value(QStringLiteral("type")), QStringLiteral("directory"));
        // Gives names relative to the directory and one level deep: img is listed, the logo inside
        // it isn't. Sorted because the order of the listing isn't part of the test.
        QStringList listed = test::run(session->listDirectory(dir));
        listed.sort();
        EXPECT_EQ(listed, (QStringList{"img", "login.html"}));

        test::run(session->removeFile(dir + "/login.html"));
        EXPECT_FALSE(router.findItem(QStringLiteral("/file"), QStringLiteral("name"), dir + "/login.html"));
        EXPECT_THROW(test::run(session->removeFile(dir + "/login.html")), SshException);
        EXPECT_THROW(test::run(session->download(dir + "/missing.txt")), SshException);

        // The exec channel opens beside the open SFTP one.
        EXPECT_EQ(test::run(session->exec(QStringLiteral(":put ok"))).out, QByteArray("ok\n"));
        session->close();
    }
}

TEST_F(SimSsh, DroppedConnectionsEndTheirSessions) {
    auto session = open();
    // The server counts the session on its own side of the connection, so wait until it has. After
    // the drop the count must be 0 at once, with no waiting.
    ASSERT_TRUE(test::spinUntil([&] { return server->activeSessions() == 1; }));
    server->dropAllConnections();
    EXPECT_EQ(server->activeSessions(), 0);
    EXPECT_THROW(test::run(session->exec(QStringLiteral(":put x"))), SshException);
}

} // namespace
} // namespace qm
